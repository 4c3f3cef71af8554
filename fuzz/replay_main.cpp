// Runs every file of a seed corpus through the fuzz target once: a regression test, not fuzzing.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>

// Defined by whichever fuzz target is linked with this main.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Exit code 2 means a usage error; 1 means an empty corpus or a file that cannot be opened.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Only regular files are replayed; subdirectories are skipped.
    const auto files = dir.entryInfoList(QDir::Files);
    if (files.isEmpty()) {
        std::fprintf(stderr, "empty corpus: %s\n", argv[1]);
        return 1;
    }
    for (const auto& info : files) {
        QFile f(info.filePath());
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = f.readAll();
        // The return value is ignored. A failing input shows up as the target's abort, which ends
        // the run.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    }
    std::printf("%lld corpus inputs replayed\n", static_cast<long long>(files.size()));
    return 0;
}
