// Feeds arbitrary bytes to the local proxy's request parser, whole and in pieces whose size the
// first byte picks: both ways end the same, a finished request names what it must, a failed one
// says why, and a rewritten head stays within what the rewrite can add.
#include "ProxyRequest.h"

#include <cstdint>
#include <cstdlib>

using namespace tunnel;

namespace {

struct Outcome {
    RequestParser::State state;
    ProxyRequest request;
    QByteArray answer;
    QByteArray rest;
};

Outcome run(const QByteArray& input, qsizetype piece)
{
    RequestParser parser;
    Outcome o{RequestParser::State::NeedMore, {}, {}, {}};
    for (qsizetype at = 0; at < input.size(); at += piece) {
        o.state = parser.feed(input.mid(at, piece));
        o.answer += parser.takeAnswer();
        if (o.state != RequestParser::State::NeedMore) {
            // What came after the request in later pieces stays with the caller.
            o.rest = parser.takeRest() + input.mid(at + piece);
            break;
        }
    }
    o.request = parser.request();
    if (o.state == RequestParser::State::Failed && parser.error().isEmpty())
        std::abort();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    const Outcome whole = run(input, input.size() + 1);
    const Outcome pieces = run(input, piece);
    if (whole.state != pieces.state || whole.answer != pieces.answer)
        std::abort();
    if (whole.state != RequestParser::State::Done)
        return 0;
    const ProxyRequest& a = whole.request;
    const ProxyRequest& b = pieces.request;
    if (a.kind != b.kind || a.host != b.host || a.port != b.port || a.forwardHead != b.forwardHead || whole.rest != pieces.rest)
        std::abort();
    if (a.kind != ProxyRequest::Kind::SocksUdpAssociate && (a.host.isEmpty() || a.port == 0))
        std::abort();
    // The rewrite grows a head only by a blank after each header's colon (a header line takes at
    // least four bytes), a "/" for an empty path, the Host line in place of the URL's "http://"
    // and the Connection line.
    constexpr qsizetype kMaxForwardHead = kMaxRequestHead + kMaxRequestHead / 4 + 32;
    if (a.kind == ProxyRequest::Kind::HttpForward &&
        (!(a.forwardHead.endsWith("Connection: close\r\n\r\n") || (a.upgrade && a.forwardHead.endsWith("Connection: upgrade\r\n\r\n"))) ||
         a.forwardHead.size() > kMaxForwardHead || a.body.kind() != b.body.kind() || a.upgrade != b.upgrade))
        std::abort();
    if (whole.rest.size() > input.size())
        std::abort();
    return 0;
}
