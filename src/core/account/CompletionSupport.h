#pragma once
// Completion helpers shared by the view-model sources.
#include "core/net/WINetworkClient.h"

#include <utility>

namespace account_detail {

// Calls a caller's completion when there is one.
template <class Fn, class... Args>
void finish(const Fn& completion, Args&&... args)
{
    if (completion)
        completion(std::forward<Args>(args)...);
}

// Hands a request's outcome to a caller's (success, status, msg) completion unchanged, a missing
// message as the empty text.
template <class Completion>
WINetworkClient::Completion passThrough(Completion completion)
{
    return [completion = std::move(completion)](bool success, int status, const std::optional<QString>& msg,
                                                const QVariant&) {
        finish(completion, success, status, msg.value_or(QStringLiteral("")));
    };
}

}  // namespace account_detail
