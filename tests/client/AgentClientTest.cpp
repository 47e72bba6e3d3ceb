/*
 * Runs an AgentClient against an HTTP server living in the test itself, and checks both the
 * requests it sends and how each answer becomes a value or an error. A table of endpoints drives
 * the tests that hold for every endpoint: the shape of the request, a 401 and a 503. The later
 * tests take single endpoints through their own statuses, body checks, URL rules and size limit.
 * Each test starts its server first, since the client is made from it, then awaits the call, and
 * only afterwards reads what the server saw.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <atomic>
#include <functional>
#include <memory>

#include "ClientTestSupport.h"
#include "support/DecodingError.h"

namespace sendora {
namespace {

using testing::agentErrorOf;
using testing::await;
using testing::clientFor;
using testing::kTestAppVersion;
using testing::kTestToken;
using testing::TestServer;

// Carries job id 7 in both the id and the path of the document URL. No test downloads from this
// URL; those that do build their job with jobSevenAt.
constexpr auto kJobBody =
    R"({"jobId":7,"printerName":"Office","title":"Report","copies":1,"documentUrl":"https://h/agent/jobs/7/document"})";
// Has three-part versions and an https URL because the client refuses the answer otherwise, as the
// RunsTheValidation test shows.
constexpr auto kVersionBody = R"({"latestVersion":"1.5.0","minimumVersion":"1.0.0","downloadUrl":"https://h/d"})";

// The document URL is built on the client's own base URL, port included, because the client
// refuses a document at another origin before sending anything.
PrintJob jobSevenAt(const AgentClient& client, const QString& path = "/agent/jobs/7/document") {
  return PrintJob{7, "Office", "Report", 1, QUrl(client.baseURL().toString() + path)};
}

// Built outside the coroutines: GCC cannot keep a string literal that
// initialises an aggregate member in a coroutine frame.
LinkStart pendingLink() { return LinkStart{"L1", QUrl("https://h/l"), "P1", 60}; }

LocalPrinter printerNamed(const QString& name) { return LocalPrinter{name, name, false, "idle", "", "", "usb"}; }

// A service that answers each endpoint with a well-formed success.
void answerWell(const httplib::Request& request, httplib::Response& response) {
  // The target includes the query, so the job request matches only with its wait of 25. Targets
  // without a branch, those for printers, heartbeat and status, leave the response untouched,
  // which those calls must take as success.
  const std::string& target = request.target;
  if (target == "/agent/link/start") {
    response.set_content(R"({"linkId":"L1","linkUrl":"https://h/l","pollToken":"P1","expiresIn":60})",
                         "application/json");
  } else if (target == "/agent/link/poll") {
    response.set_content("{}", "application/json");
  } else if (target == "/agent/app-version") {
    response.set_content(kVersionBody, "application/json");
  } else if (target == "/agent/jobs/next?wait=25") {
    // No content means that no job is waiting, which the client returns as an absent value and not
    // as an error.
    response.status = 204;
  } else if (target == "/agent/jobs/7/document") {
    // The body must begin with the PDF signature and have the PDF media type, or the download
    // fails as an invalid document.
    response.set_content("%PDF-1.7\n", "application/pdf");
  }
}

// One row of the endpoint table: how to make the call, and the request it must produce. An absent
// body means that the request must have neither a body nor a Content-Type.
struct Endpoint {
  const char* name;
  std::function<QCoro::Task<void>(const AgentClient&)> call;
  std::string method;
  std::string target;
  bool authorized;
  std::optional<QJsonObject> body;
};

QList<LocalPrinter> officePrinters() { return {printerNamed("Office")}; }

// Built with the same toJson as the client's input, so the comparison covers the wrapping in
// "printers" and the choice of printers, not the fields of one printer.
QJsonObject printersBody() { return QJsonObject{{"printers", QJsonArray{printerNamed("Office").toJson()}}}; }

// The table is built once, on the first call, and lives until the program ends. Its lambdas
// capture nothing: each coroutine gets the client as a parameter and makes its other values
// itself. To cover a new endpoint, add a row here and, if its success needs a body or a special
// status, a branch in answerWell.
const std::vector<Endpoint>& endpoints() {
  static const std::vector<Endpoint> all{
      {"StartLink", [](const AgentClient& c) -> QCoro::Task<void> { co_await c.startLink("Office Mac", {}); }, "POST",
       "/agent/link/start", false,
       QJsonObject{{"deviceName", "Office Mac"}, {"platform", "mac"}, {"appVersion", kTestAppVersion}}},
      {"PollLink", [](const AgentClient& c) -> QCoro::Task<void> { co_await c.pollLink(pendingLink(), {}); }, "POST",
       "/agent/link/poll", false, QJsonObject{{"linkId", "L1"}, {"pollToken", "P1"}}},
      {"AppVersionInfo", [](const AgentClient& c) -> QCoro::Task<void> { co_await c.appVersionInfo({}); }, "GET",
       "/agent/app-version", false, std::nullopt},
      {"UploadPrinters",
       [](const AgentClient& c) -> QCoro::Task<void> {
         co_await c.forDevice(kTestToken).uploadPrinters(officePrinters(), {});
       },
       "PUT", "/agent/printers", true, printersBody()},
      {"Heartbeat", [](const AgentClient& c) -> QCoro::Task<void> { co_await c.forDevice(kTestToken).heartbeat({}); },
       "POST", "/agent/heartbeat", true, std::nullopt},
      {"NextJob", [](const AgentClient& c) -> QCoro::Task<void> { co_await c.forDevice(kTestToken).nextJob({}); },
       "GET", "/agent/jobs/next?wait=25", true, std::nullopt},
      {"Document", [](const AgentClient& c) -> QCoro::Task<void> { co_await testing::documentOf(c, jobSevenAt(c)); },
       "GET", "/agent/jobs/7/document", true, std::nullopt},
      {"Status",
       [](const AgentClient& c) -> QCoro::Task<void> {
         // The message holds a dash outside ASCII, so this row also checks that text reaches the
         // server as valid UTF-8.
         co_await c.forDevice(kTestToken)
             .status(7, JobState::printing, QString("Waiting — the printer is out of paper"), {});
       },
       "POST", "/agent/jobs/7/status", true,
       QJsonObject{{"state", "printing"}, {"message", "Waiting — the printer is out of paper"}}},
  };
  return all;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so the names in the table have no spaces.
std::string endpointName(const ::testing::TestParamInfo<Endpoint>& info) { return info.param.name; }

// Each TEST_P on this class runs once for every row of the table, so three tests over eight rows
// give 24 runs.
class EachEndpoint : public ::testing::TestWithParam<Endpoint> {};

TEST_P(EachEndpoint, SendsItsRequestWithTheAgentHeaders) {
  const Endpoint& endpoint = GetParam();
  TestServer server(answerWell);
  // The temporary client lives until the end of this full expression, and so until await has
  // finished the coroutine that refers to it.
  await(endpoint.call(clientFor(server)));

  const std::vector<TestServer::Seen> seen = server.requests();
  // Exactly one request: a hidden retry or an extra call fails here. The check must be an ASSERT,
  // as front() on an empty vector is undefined.
  ASSERT_EQ(seen.size(), 1u);
  const TestServer::Seen& request = seen.front();
  EXPECT_EQ(request.method, endpoint.method);
  EXPECT_EQ(request.target, endpoint.target);
  // Gives an absent value for a missing header, which keeps it apart from one sent with empty
  // text.
  const auto header = [&](const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::optional<std::string>() : found->second;
  };
  EXPECT_EQ(header("X-Sendora-App-Version"), kTestAppVersion);
  // Checks both directions: endpoints for a linked device must send the token, and the others must
  // send no Authorization at all.
  EXPECT_EQ(header("Authorization"),
            endpoint.authorized ? std::optional<std::string>(std::string("Bearer ") + kTestToken) : std::nullopt);
  // The match is exact, so a charset parameter after the media type would fail.
  EXPECT_EQ(header("Content-Type"), endpoint.body ? std::optional<std::string>("application/json") : std::nullopt);
  EXPECT_FALSE(header("Cookie").has_value());
  EXPECT_FALSE(header("Accept").has_value());
  if (endpoint.body) {
    // Compared as JSON objects, so key order and spacing do not matter, but a missing or
    // additional field does.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object(), *endpoint.body);
  } else {
    EXPECT_TRUE(request.body.empty());
  }
}

// Holds for the endpoints that send no token too: a 401 has its own error everywhere and is not
// reported as a plain HTTP status.
TEST_P(EachEndpoint, FailsAsUnauthorizedOn401) {
  TestServer server([](const httplib::Request&, httplib::Response& response) { response.status = 401; });
  const AgentClient client = clientFor(server);
  EXPECT_EQ(agentErrorOf([&] { await(GetParam().call(client)); }), AgentError::unauthorized());
}

TEST_P(EachEndpoint, FailsAsHttpOnAStatusOutsideItsSet) {
  TestServer server([](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_header("Retry-After", "30");
  });
  const AgentClient client = clientFor(server);
  // The error must carry the 30 seconds of the Retry-After header along with the status.
  EXPECT_EQ(agentErrorOf([&] { await(GetParam().call(client)); }), AgentError::http(503, 30));
}

// Rows are copied into the test parameters, and each run is named after its row, as in
// All/EachEndpoint.FailsAsUnauthorizedOn401/StartLink.
INSTANTIATE_TEST_SUITE_P(All, EachEndpoint, ::testing::ValuesIn(endpoints()), endpointName);

// Answers every request with `status` and `body`.
TestServer::Handler answering(int status, std::string body = {}, std::string type = "application/json") {
  // Captures copies, because the handler runs long after this function's parameters are gone. With
  // an empty body no Content-Type is set either.
  return [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    if (!body.empty()) response.set_content(body, type.c_str());
  };
}

// Each endpoint has its own set of accepted statuses. 404 means "absent" only for the version
// information and 204 only for the next job, so each is tried here on the other one. The 201 comes
// with a body that the poll accepts under 200, so the status alone makes it fail.
TEST(AgentClientStatuses, RefusesCodesThatOnlyOtherEndpointsAccept) {
  TestServer notFound(answering(404));
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(notFound).forDevice(kTestToken).nextJob({})); }), AgentError::http(404));
  TestServer noContent(answering(204));
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(noContent).appVersionInfo({})); }), AgentError::http(204));
  TestServer created(answering(201, "{}"));
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(created).pollLink(LinkStart{}, {})); }), AgentError::http(201));
}

// Qt reports some statuses as protocol or proxy errors; they are answers all the same.
TEST(AgentClientStatuses, EveryRefusedStatusIsAnHttpError) {
  for (const int status : {400, 402, 405, 407, 413, 418, 422, 301, 304, 502}) {
    TestServer server(answering(status));
    EXPECT_EQ(agentErrorOf([&] { await(clientFor(server).forDevice(kTestToken).nextJob({})); }),
              AgentError::http(status))
        << status;
  }
}

// Headers and part of a document, then the connection drops: no answer at all.
TEST(AgentClientStatuses, ATruncatedBodyIsATransportError) {
  TestServer server([](const httplib::Request&, httplib::Response& response) {
    // Announces 100 bytes but delivers 9: the second call comes with offset 9 and returns false,
    // which ends the connection. The part sent has a valid signature and type, so only the missing
    // 91 bytes can cause the error.
    response.set_content_provider(100, "application/pdf", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset != 0) return false;
      sink.write("%PDF-1.7\n", 9);
      return true;
    });
  });
  const AgentClient client = clientFor(server);
  EXPECT_THROW(await(testing::documentOf(client, jobSevenAt(client))), TransportError);
}

TEST(AgentClientStatuses, DoesNotFollowARedirect) {
  TestServer server([](const httplib::Request& request, httplib::Response& response) {
    // Any other target gets an ordinary answer, so a client that followed the redirect would show
    // up as a second request.
    if (request.target != "/agent/app-version") return;
    response.status = 302;
    response.set_header("Location", "/agent/elsewhere");
  });
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(server).appVersionInfo({})); }), AgentError::http(302));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The value is read as seconds, fractions included, and the header name in any case. A date, like
// a missing header, leaves the delay absent while the status is still reported.
TEST(AgentClientStatuses, ReadsRetryAfterInItsForms) {
  struct Case {
    std::optional<std::string> name;
    std::string value;
    std::optional<double> seconds;
  };
  for (const Case& c :
       {Case{"Retry-After", "120", 120.0}, Case{"retry-after", "1.5", 1.5},
        Case{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, Case{std::nullopt, "", std::nullopt}}) {
    // Capturing the case by reference works because the server is destroyed at the end of each
    // round, before the case goes away.
    TestServer server([&](const httplib::Request&, httplib::Response& response) {
      response.status = 429;
      if (c.name) response.set_header(c.name->c_str(), c.value);
    });
    EXPECT_EQ(agentErrorOf([&] { await(clientFor(server).appVersionInfo({})); }), AgentError::http(429, c.seconds))
        << c.value;
  }
}

// The body is HTML under a 404, so the call would fail if it tried to decode the body before
// looking at the status.
TEST(AppVersionInfoEndpoint, ReturnsAbsentOn404WhateverTheBody) {
  TestServer server(answering(404, "not json", "text/html"));
  EXPECT_FALSE(await(clientFor(server).appVersionInfo({})).has_value());
}

TEST(AppVersionInfoEndpoint, ReturnsTheValidatedAnswer) {
  TestServer server(answering(200, kVersionBody));
  const std::optional<AppVersionInfo> info = await(clientFor(server).appVersionInfo({}));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->latestVersion, "1.5.0");
}

// Each answer breaks one rule and keeps the others: first a version with two parts, "1.0", then a
// download URL with http in place of https. The two rules give different errors.
TEST(AppVersionInfoEndpoint, RunsTheValidation) {
  TestServer versions(answering(200, R"({"latestVersion":"1.0","minimumVersion":"1.0.0","downloadUrl":"https://h/"})"));
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(versions).appVersionInfo({})); }), AgentError::invalidResponse());
  TestServer url(answering(200, R"({"latestVersion":"1.0.0","minimumVersion":"1.0.0","downloadUrl":"http://h/"})"));
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(url).appVersionInfo({})); }), AgentError::unsafeURL());
}

TEST(NextJobEndpoint, ReturnsAbsentOn204AndTheJobOn200) {
  TestServer none(answering(204));
  EXPECT_FALSE(await(clientFor(none).forDevice(kTestToken).nextJob({})).has_value());
  TestServer one(answering(200, kJobBody));
  const std::optional<PrintJob> job = await(clientFor(one).forDevice(kTestToken).nextJob({}));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->jobId, 7);
  EXPECT_EQ(job->printerName, "Office");
}

// An empty 200 does not count as "no job"; that takes a 204. It fails in decoding, while job id 0
// decodes well and is refused by the range check after it, hence the two kinds of error.
TEST(NextJobEndpoint, RefusesAnEmptyBodyAndAJobIdBelowOne) {
  TestServer empty(answering(200));
  EXPECT_THROW(await(clientFor(empty).forDevice(kTestToken).nextJob({})), DecodingError);
  TestServer zero(answering(
      200, R"({"jobId":0,"printerName":"P","title":"T","copies":1,"documentUrl":"https://h/agent/jobs/0/document"})"));
  EXPECT_EQ(agentErrorOf([&] { await(clientFor(zero).forDevice(kTestToken).nextJob({})); }),
            AgentError::invalidResponse());
}

// Of Q0 to Q24 only Q0 to Q19 go out. The five left over are dropped without an error.
TEST(UploadPrintersEndpoint, SendsTheFirstTwentyInOrder) {
  TestServer server(answering(200));
  QList<LocalPrinter> printers;
  for (int index = 0; index < 25; ++index) printers.append(printerNamed("Q" + QString::number(index)));
  await(clientFor(server).forDevice(kTestToken).uploadPrinters(printers, {}));

  const QJsonArray sent = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests().at(0).body))
                              .object()
                              .value("printers")
                              .toArray();
  ASSERT_EQ(sent.size(), 20);
  for (int index = 0; index < 20; ++index) EXPECT_EQ(sent.at(index).toObject(), printers.at(index).toJson());
}

// Document URLs that must be refused before anything is sent.
class UnsafeDocumentUrl : public ::testing::TestWithParam<const char*> {};

TEST_P(UnsafeDocumentUrl, FailsWithoutARequest) {
  TestServer server(answerWell);
  const AgentClient client = clientFor(server);
  PrintJob job = jobSevenAt(client);
  // The server's port is known only once it runs, so the cases hold a placeholder that is replaced
  // here.
  job.documentUrl = QUrl(QString(GetParam()).replace("ORIGIN", client.baseURL().toString()));
  EXPECT_EQ(agentErrorOf([&] { await(testing::documentOf(client, job)); }), AgentError::unsafeURL());
  // The document request carries the device token, so a refusal must come before anything leaves
  // the client.
  EXPECT_TRUE(server.requests().empty());
}

// The URL must match the job's own path exactly: another id, a bare question mark, a capital
// letter, a closing slash or 07 for 7 is enough to refuse it. The last case has no origin at all.
INSTANTIATE_TEST_SUITE_P(Cases, UnsafeDocumentUrl,
                         ::testing::Values("ORIGIN/agent/jobs/8/document", "ORIGIN/agent/jobs/7/document?x=1",
                                           "ORIGIN/agent/jobs/7/document?", "ORIGIN/agent/jobs/7/document#p",
                                           "ORIGIN/agent/jobs/7/Document", "ORIGIN/agent/jobs/7/document/",
                                           "ORIGIN/agent/jobs/07/document", "http://localhost:1/agent/jobs/7/document",
                                           "http://127.0.0.2/agent/jobs/7/document", "/agent/jobs/7/document"));

// The second server would answer the request well, so only the comparison of ports can make this
// call fail.
TEST(DocumentEndpoint, RefusesTheUrlOnAnotherPortOfTheSameHost) {
  TestServer server(answerWell);
  TestServer other(answerWell);
  const AgentClient client = clientFor(server);
  PrintJob job = jobSevenAt(client);
  job.documentUrl.setPort(other.port());
  EXPECT_EQ(agentErrorOf([&] { await(testing::documentOf(client, job)); }), AgentError::unsafeURL());
  EXPECT_TRUE(other.requests().empty());
}

// Large bodies are described by their size and built only by the test that
// runs them: every test process builds all the cases.
struct DocumentCase {
  const char* name;
  std::string mediaType;
  std::string body;
  bool accepted;
  std::size_t pdfSize = 0;  // when set, the body is a PDF padded to this size

  // The signature takes 5 of the bytes, so the filler is pdfSize - 5 long. A nonzero pdfSize must
  // be at least 5, or the unsigned subtraction wraps around to a huge length.
  std::string answer() const { return pdfSize == 0 ? body : "%PDF-" + std::string(pdfSize - 5, 'x'); }
};

class DocumentAnswer : public ::testing::TestWithParam<DocumentCase> {};

// An accepted document must come back byte for byte; a refused one gives the same error whether
// its type, signature or size is wrong.
TEST_P(DocumentAnswer, IsCheckedForTypeSignatureAndSize) {
  const DocumentCase& c = GetParam();
  const std::string body = c.answer();
  // The handler refers to the body, which is declared before the server and so outlives it. Body
  // and header are set apart so that a case can leave out the Content-Type.
  TestServer server([&](const httplib::Request&, httplib::Response& response) {
    response.body = body;
    if (!c.mediaType.empty()) response.set_header("Content-Type", c.mediaType);
  });
  const AgentClient client = clientFor(server);
  if (c.accepted) {
    EXPECT_EQ(await(testing::documentOf(client, jobSevenAt(client))), QByteArray::fromStdString(body));
  } else {
    EXPECT_EQ(agentErrorOf([&] { await(testing::documentOf(client, jobSevenAt(client))); }),
              AgentError::invalidDocument());
  }
}

// The limit is inclusive: 15,728,640 bytes pass and 15,728,641 fail.
constexpr std::size_t kLargest = 15 * 1024 * 1024;

// Type and signature must both be right. Parameters after the media type are ignored, but a byte
// stream is refused even with a PDF inside, and "%PDF" without its dash is not a signature.
INSTANTIATE_TEST_SUITE_P(Cases, DocumentAnswer,
                         ::testing::Values(DocumentCase{"Pdf", "application/pdf", "%PDF-1.7", true},
                                           DocumentCase{"PdfWithCharset", "application/pdf; charset=binary", "%PDF-1.7",
                                                        true},
                                           DocumentCase{"ByteStream", "application/octet-stream", "%PDF-1.7", false},
                                           DocumentCase{"NoMediaType", "", "%PDF-1.7", false},
                                           DocumentCase{"SignatureCut", "application/pdf", "%PDF", false},
                                           DocumentCase{"NotAPdf", "application/pdf", "<html>", false},
                                           DocumentCase{"LargestSize", "application/pdf", "", true, kLargest},
                                           DocumentCase{"OneByteTooLarge", "application/pdf", "", false, kLargest + 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that would send without end: the download stops soon after the
// limit, whatever the server announces.
TEST(DocumentEndpoint, StopsReadingOnceTheBodyPassesTheLimit) {
  constexpr std::size_t kChunk = 1024 * 1024;
  // 1 GiB, far above the limit but still finite, so that a client that never stops makes the test
  // fail and not hang.
  constexpr std::size_t kEndless = 1024 * kChunk;
  for (const bool announced : {false, true}) {
    // Shared between the test and the copies of the provider, and atomic because the server adds
    // to it while handling the request, apart from the test's own code.
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    TestServer server([&](const httplib::Request&, httplib::Response& response) {
      const auto provide = [sent](std::size_t offset, httplib::DataSink& sink) {
        // Only the first chunk starts with the signature. Without it the download could be refused
        // as not being a PDF, and the size limit would go untested.
        const std::string chunk = offset == 0 ? "%PDF-" + std::string(kChunk - 5, 'x') : std::string(kChunk, 'x');
        // The write fails once the client has closed the connection, and returning false then ends
        // the sending.
        if (!sink.write(chunk.data(), chunk.size())) return false;
        *sent += chunk.size();
        return *sent < kEndless;
      };
      // With a length the client could refuse from the header alone; in chunked form it learns the
      // size only by counting what arrives. Both must end in the same error.
      if (announced) {
        response.set_content_provider(
            kEndless, "application/pdf",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      } else {
        response.set_chunked_content_provider("application/pdf", provide);
      }
    });
    const AgentClient client = clientFor(server);
    EXPECT_EQ(agentErrorOf([&] { await(testing::documentOf(client, jobSevenAt(client))); }),
              AgentError::invalidDocument());
    // The bound is 120 MiB, not 15, because the counter holds what the server has written,
    // including data still in socket buffers that the client never read.
    EXPECT_LT(sent->load(), 8 * kLargest) << (announced ? "with a length" : "chunked");
  }
}

}  // namespace
}  // namespace sendora
