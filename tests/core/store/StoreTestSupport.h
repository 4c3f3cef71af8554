#pragma once
// A fresh store file per test, and a small model class to store.
#include "core/crypto/WICKeySets.h"
#include "core/model/WICBaseModel.h"
#include "core/store/WICPreference.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

class StoreTestModel : public WICBaseModel {
    WIC_MODEL(StoreTestModel)
public:
    QString name;
    qint32 count = 0;
    qint64 big = 0;
};

inline WIC_MODEL_DEFINE(StoreTestModel, ModelClassBuilder<StoreTestModel>("StoreTestModel", WICBaseModel::staticClass())
                                            .field("name", &StoreTestModel::name)
                                            .field("count", &StoreTestModel::count)
                                            .field("big", &StoreTestModel::big))

inline std::shared_ptr<StoreTestModel> makeModel(const QString& name, qint32 count, qint64 big = 0)
{
    auto m = std::make_shared<StoreTestModel>();
    m->name = name;
    m->count = count;
    m->big = big;
    return m;
}

// Memory-backed when the machine has it: every write flushes the file, and a disk's flush
// latency would make the store tests slow without testing anything more.
inline QString storeTestBase()
{
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/velmo-store-XXXXXX")
                                                              : QDir::tempPath() + QStringLiteral("/velmo-store-XXXXXX");
}

// Instances are filed for the life of the process, so every test takes a path of its own.
struct StoreFile {
    QTemporaryDir dir{storeTestBase()};
    QString path = dir.path() + "/zoDOZ.data";
    WICPreference& open(const WICKeySet& keys = WICKeySets::normal())
    {
        return WICPreference::preferenceWithDBPath(path, keys.key, keys.iv, keys.salt);
    }
};
