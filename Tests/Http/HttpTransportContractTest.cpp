// SPDX-License-Identifier: Apache-2.0
//
// What the HTTP library promises, over the real transport and over the fake.
#include <gtest/gtest.h>

#include <semaphore>

#include "Helper/Platform/Linux/HttpTransportCurl.h"
#include "Helper/Platform/vlu/Http.h"
#include "Tests/Fakes/FakeHttpTransport.h"
#include "Tests/Http/Retrieval.h"
#include "Tests/Http/WebServer.h"

namespace {

using support::BytesOf;
using vlu::Http::ErrorType;
using vlu::Http::HttpRequest;
using vlu::Http::HttpResponse;
using vlu::Http::HttpSession;
using vlu::Http::RequestType;

struct Fake {
  Fake() {
    web.put(url("hello"), 200, BytesOf("hello"), {{"Content-Type", "text/plain"}});
    web.put(url("empty"), 200, {}, {{"Content-Type", "text/plain"}});
    for (const int status : {204, 304, 404, 500}) {
      web.put(url("status/" + std::to_string(status)), status, {}, {});
    }
    web.fail(url("close"), ErrorType::kConnectionLost);
  }
  static std::string url(const std::string& path) { return "http://web.example/" + path; }
  vlu::Http::HttpTransport& service() { return web; }
  fakes::FakeHttpTransport web;
};

struct Real {
  [[nodiscard]] std::string url(const std::string& path) const { return web.url("http", path); }
  vlu::Http::HttpTransport& service() { return transport; }
  support::WebServer web;
  platform::HttpTransportCurl transport;
};

template <class Place>
class HttpTransportContract : public ::testing::Test {
 protected:
  Place place;
  platform::ScopedReplacement<vlu::Http::HttpTransport> replacement{place.service()};
};

using Places = ::testing::Types<Fake, Real>;
TYPED_TEST_SUITE(HttpTransportContract, Places);

TYPED_TEST(HttpTransportContract, HandsBodyAndHeadersOver) {
  const auto response = support::Retrieve(this->place.url("hello"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->errorType(), ErrorType::kSuccess);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(response->takeHeaders().at("CONTENT-type"), "text/plain");
  EXPECT_EQ(response->takeBody(), BytesOf("hello"));
  EXPECT_TRUE(response->takeBody().empty());
  EXPECT_TRUE(response->takeHeaders().empty());
}

TYPED_TEST(HttpTransportContract, AnEmptyBodyIsASuccess) {
  const auto response = support::Retrieve(this->place.url("empty"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->errorType(), ErrorType::kSuccess);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_TRUE(response->takeBody().empty());
}

TYPED_TEST(HttpTransportContract, EveryStatusIsASuccessOfTheTransfer) {
  for (const int status : {204, 304, 404, 500}) {
    const auto response = support::Retrieve(this->place.url("status/" + std::to_string(status)));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->errorType(), ErrorType::kSuccess);
    EXPECT_EQ(response->statusCode(), status);
  }
}

TYPED_TEST(HttpTransportContract, AFailureHasNeitherBodyNorHeaders) {
  const auto response = support::Retrieve(this->place.url("close"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->errorType(), ErrorType::kConnectionLost);
  EXPECT_TRUE(response->takeBody().empty());
  EXPECT_TRUE(response->takeHeaders().empty());
}

TYPED_TEST(HttpTransportContract, TakesNoLongerBodyThanTheRequestSays) {
  const auto request = HttpRequest::create(RequestType::kRetrieval, this->place.url("hello"), {},
                                           HttpSession::create());
  ASSERT_TRUE(request);
  request->setLimits(platform::Duration::max(), 5);
  EXPECT_EQ(support::ResponseTo(*request)->takeBody(), BytesOf("hello"));
  request->setLimits(platform::Duration::max(), 4);
  const auto response = support::ResponseTo(*request);
  EXPECT_EQ(response->errorType(), ErrorType::kTooLarge);
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_TRUE(response->takeBody().empty());
}

TYPED_TEST(HttpTransportContract, TakesHttpAndHttpsUrlsWithAHostAndNothingElse) {
  for (const char* url : {"http://host", "https://host.example/", "HTTP://host.example:8080/a?b#c",
                          "https://192.0.2.1/", "http://[2001:db8::1]:80/"}) {
    EXPECT_TRUE(this->place.service().accepts(url)) << url;
  }
  for (const char* url :
       {"", "host.example", "host.example/http://", "//host.example/", "http:", "http://",
        "http:///path", "ftp://host.example/", "file:///etc/passwd", "gopher://host.example/",
        "https://user@host.example/", "https://user:word@host.example/", "http://host.example/a b",
        "http://host.example/\n", "http://host.example/\x7f", "http://h\xc3\xb6st.example/"}) {
    EXPECT_FALSE(this->place.service().accepts(url)) << url;
  }
}

TYPED_TEST(HttpTransportContract, MakesNoRequestThatItCannotSend) {
  const std::string url = this->place.url("hello");
  const auto session = HttpSession::create();
  const auto made = [&](RequestType type, const std::string& text, const auto& headers) {
    return HttpRequest::create(type, text, headers, session) != nullptr;
  };
  const vlu::Http::HeaderMap none;
  EXPECT_TRUE(made(RequestType::kRetrieval, url, none));
  EXPECT_FALSE(made(static_cast<RequestType>(1), url, none));
  EXPECT_FALSE(made(RequestType::kRetrieval, "ftp://host.example/", none));
  EXPECT_FALSE(HttpRequest::create(RequestType::kRetrieval, url, none, nullptr));
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"", "x"},
                                    {"A B", "x"},
                                    {"A:", "x"},
                                    {"A", ""},
                                    {"A", "x\r\nB: y"},
                                    {"A\n", "x"}}) {
    EXPECT_FALSE(made(RequestType::kRetrieval, url, vlu::Http::HeaderMap{{name, value}}))
        << name << ": " << value;
  }
}

TYPED_TEST(HttpTransportContract, CallsBackOnTheQueueOncePerStart) {
  const auto request = HttpRequest::create(RequestType::kRetrieval, this->place.url("hello"), {},
                                           HttpSession::create());
  ASSERT_TRUE(request);
  platform::WorkQueue queue("test");
  std::counting_semaphore<> calls(0);
  std::atomic<int> onQueue{0};
  request->setCallbackQueue(queue);
  request->setCompletionCallback([&](const auto& response) {
    if (queue.isCurrent() && response && response->statusCode() == 200) ++onQueue;
    calls.release();
  });
  request->start("");
  calls.acquire();
  EXPECT_EQ(onQueue, 1);
  request->start("");
  request->start("");
  calls.acquire();
  calls.acquire();
  queue.sync([] {});
  EXPECT_EQ(onQueue, 3);
  EXPECT_FALSE(calls.try_acquire());
}

TYPED_TEST(HttpTransportContract, FinishesWhatWasStartedWhenTheRequestIsReleased) {
  platform::WorkQueue queue("test");
  std::binary_semaphore called(0);
  auto request = HttpRequest::create(RequestType::kRetrieval, this->place.url("hello"), {},
                                     HttpSession::create());
  ASSERT_TRUE(request);
  request->setCallbackQueue(queue);
  request->setCompletionCallback([&](const auto&) { called.release(); });
  request->start("");
  request.reset();
  called.acquire();
}

}  // namespace
