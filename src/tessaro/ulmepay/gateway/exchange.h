// The one way in which every request reaches the gateway. None is ever repeated: a second try could charge twice.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tessaro/core/error.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::ulmepay {

/// Blocks. Any status will do; a reply without a body is the failure "UEFailedPost".
[[nodiscard]] Result<platform::HttpResponse> exchange(platform::HttpRequest request);

/// The reply's text to a POST.
[[nodiscard]] Result<std::string> postText(std::string url, platform::HttpHeaders headers, std::string_view body,
                                           platform::Duration timeout);
[[nodiscard]] Result<std::string> postForm(std::string url, std::string_view body, platform::Duration timeout);

/// For the requests whose outcome someone must hear: a sale, a refund, a void or a new customer.
template <typename Completion>
void requireCompletion(const Completion& completion, std::string_view operation) {
  if (!completion) throw Exception{"InvalidArgumentException", std::string(operation) + " needs a completion"};
}

/// Hands the result to `completion`, unless that is empty, on the main loop.
template <typename Completion, typename T>
void completeOnMainLoop(Completion completion, T result) {
  if (!completion) return;
  platform::RunLoop::main().post(
      [completion = std::move(completion), result = std::move(result)]() mutable { completion(std::move(result)); });
}

/// Runs `work` on a thread of its own. The completion, and all that it holds, is released on the main loop.
template <typename Work, typename Completion>
void runRequest(Work work, Completion completion) {
  platform::runInBackground([work = std::move(work), completion = std::move(completion)]() mutable {
    completeOnMainLoop(std::exchange(completion, nullptr), work());
  });
}

}  // namespace tessaro::ulmepay
