#include "computer/core/lease.h"

#include "computer/core/host_error.h"
#include "computer/core/test_files.h"
#include "computer/core/test_texts.h"
#include "shared/named_pipe_test_support.h"

#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

class LeaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }

  // "CODE message" of the failure, "" on success, "malformed" for bad JSON.
  std::string outcome(const std::string& preferences, const std::string& lease) {
    LeaseFiles files{true, folder.write("prefs.json", preferences), folder.write("lease.json", lease)};
    try {
      readActiveLease(files, 0);
      return "";
    } catch (const HostError& e) {
      return e.code + " " + e.message;
    } catch (const MalformedJson&) {
      return "malformed";
    }
  }

  TempFolder folder;
};

TEST_F(LeaseTest, ReadsAValidLease) {
  LeaseFiles files{true, folder.write("p", kPreferences), folder.write("l", leaseJson())};
  Lease lease = readActiveLease(files, 5);
  EXPECT_EQ(lease.generation, kGeneration);
  EXPECT_EQ(lease.cancellation, 5);
  EXPECT_EQ(lease.origin.url, "http://127.0.0.1:8080/computer-origin");
  EXPECT_EQ(lease.origin.token, kToken);
}

TEST_F(LeaseTest, StateFileRules) {
  const std::string ok = kPreferences;
  EXPECT_EQ(outcome(ok, leaseJson()), "");
  EXPECT_EQ(outcome("", leaseJson()), "INVALID_STATE approvalUnreadable");
  std::string padded = leaseJson();
  padded.insert(padded.size() - 1, std::string(4097 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 4097u);
  EXPECT_EQ(outcome(ok, padded), "INVALID_STATE approvalUnreadable");
  padded.erase(padded.size() - 2, 1);
  EXPECT_EQ(outcome(ok, padded), "");  // exactly 4,096 bytes
  EXPECT_EQ(outcome(R"({"version":2,"enabled":true})", leaseJson()), "INVALID_STATE approvalInvalid");
  EXPECT_EQ(outcome(R"([1])", leaseJson()), "INVALID_STATE approvalInvalid");
  EXPECT_EQ(outcome(R"({"version":1,"enabled":tru)", leaseJson()), "malformed");
  EXPECT_EQ(outcome(R"({"version":1,"enabled":1})", leaseJson()), "DISABLED enableInSettings");
  EXPECT_EQ(outcome(R"({"version":1.0,"enabled":true})", leaseJson()), "");
}

TEST_F(LeaseTest, ANamedPipeIsUnreadableAndNotWaitedOn) {
  for (const char* which : {"prefs.json", "lease.json"}) {
    folder.write("prefs.json", kPreferences);
    folder.write("lease.json", leaseJson());
    std::filesystem::remove(folder.path(which));
    NamedPipe pipe(folder.path(which));
    LeaseFiles files{true, folder.path("prefs.json"), folder.path("lease.json")};
    std::string failure;
    EXPECT_TRUE(returnsWithoutAWriter(pipe, [&] {
      try {
        readActiveLease(files, 0);
      } catch (const HostError& e) {
        failure = e.code + " " + e.message;
      } catch (const MalformedJson&) {
        failure = "malformed";
      }
    })) << which;
    EXPECT_EQ(failure, "INVALID_STATE approvalUnreadable") << which;
  }
}

TEST_F(LeaseTest, SymbolicLinksAndFoldersAreRefused) {
  std::string real = folder.write("real.json", leaseJson());
  std::filesystem::create_symlink(real, folder.path("link.json"));
  LeaseFiles files{true, folder.write("p", kPreferences), folder.path("link.json")};
  try {
    readActiveLease(files, 0);
    FAIL();
  } catch (const HostError& e) {
    EXPECT_EQ(e.code + " " + e.message, "DISABLED accessDisabled");
  }
  std::filesystem::create_directory(folder.path("dir"));
  files.leasePath = folder.path("dir");
  EXPECT_THROW(readActiveLease(files, 0), HostError);
  files.leasePath = folder.path("missing");
  try {
    readActiveLease(files, 0);
  } catch (const HostError& e) {
    EXPECT_EQ(e.code, "DISABLED");
  }
}

TEST_F(LeaseTest, LeaseRules) {
  const std::string p = kPreferences;
  EXPECT_EQ(outcome(p, R"({"version":1,"active":false})"), "CANCELLED taskInactive");
  EXPECT_EQ(outcome(p, leaseJson("not-a-uuid")), "CANCELLED taskInactive");
  EXPECT_EQ(outcome(p, leaseJson("6f9619ff-8b86-d011-b42d-00c04fc964ff")), "");  // either letter case
  EXPECT_EQ(outcome(p, leaseJson(kGeneration, 8080, std::string(31, 'a'))), "ORIGIN_UNAVAILABLE taskCheckUnavailable");
  EXPECT_EQ(outcome(p, leaseJson(kGeneration, 8080, std::string(31, 'a') + ".")),
            "ORIGIN_UNAVAILABLE taskCheckUnavailable");
  EXPECT_EQ(outcome(p, leaseJson(kGeneration, 8080, std::string(256, '_'))), "");
  EXPECT_EQ(outcome(p, leaseJson(kGeneration, 8080, std::string(257, '_'))), "ORIGIN_UNAVAILABLE taskCheckUnavailable");
}

TEST(OriginUrl, OnlyPlainLoopbackWithPortAndExactPath) {
  EXPECT_TRUE(isOriginUrl("http://127.0.0.1:1/computer-origin"));
  EXPECT_TRUE(isOriginUrl("http://127.0.0.1:65535/computer-origin"));
  for (const char* bad : {"http://localhost:80/computer-origin", "https://127.0.0.1:80/computer-origin",
                          "http://127.0.0.1:80/computer-origin/", "http://127.0.0.1:80/computer-origin?a=1",
                          "http://127.0.0.1/computer-origin", "http://127.0.0.1:80/computer-origin#f",
                          "http://u:p@127.0.0.1:80/computer-origin", "http://127.0.0.1:0/computer-origin",
                          "http://127.0.0.1:65536/computer-origin", "http://127.0.0.1:8x/computer-origin",
                          "HTTP://127.0.0.1:80/computer-origin", "http://127.0.0.1:80/other"}) {
    EXPECT_FALSE(isOriginUrl(bad)) << bad;
  }
}

TEST(OriginBody, TurnMetadataRules) {
  loadTestTexts();
  auto body = [](const char* params) {
    try {
      return originRequestBody(*json::parseObject(params));
    } catch (const HostError& e) {
      return e.code;
    }
  };
  EXPECT_EQ(body(R"({"_meta":{"x-codex-turn-metadata":{"turn_id":"t/1","thread_id":"th"}}})"),
            R"({"threadId":"th","turnId":"t\/1"})");
  EXPECT_EQ(body(R"({"_meta":{"threadId":"th","x-codex-turn-metadata":{"turn_id":"t","thread_id":"th"}}})"),
            R"({"threadId":"th","turnId":"t"})");
  std::string long256 = std::string(256, 'x');
  EXPECT_EQ(
      body(("{\"_meta\":{\"x-codex-turn-metadata\":{\"turn_id\":\"" + long256 + "\",\"thread_id\":\"a\"}}}").c_str()),
      "{\"threadId\":\"a\",\"turnId\":\"" + long256 + "\"}");
  for (const char* bad :
       {R"({})", R"({"_meta":1})", R"({"_meta":{}})", R"({"_meta":{"x-codex-turn-metadata":{"turn_id":"t"}}})",
        R"({"_meta":{"x-codex-turn-metadata":{"turn_id":"","thread_id":"a"}}})",
        R"({"_meta":{"x-codex-turn-metadata":{"turn_id":1,"thread_id":"a"}}})",
        R"({"_meta":{"threadId":"other","x-codex-turn-metadata":{"turn_id":"t","thread_id":"a"}}})",
        R"({"_meta":{"threadId":null,"x-codex-turn-metadata":{"turn_id":"t","thread_id":"a"}}})"}) {
    EXPECT_EQ(body(bad), "ORIGIN_REQUIRED") << bad;
  }
  EXPECT_EQ(
      body(("{\"_meta\":{\"x-codex-turn-metadata\":{\"turn_id\":\"" + long256 + "x\",\"thread_id\":\"a\"}}}").c_str()),
      "ORIGIN_REQUIRED");
}

}  // namespace
}  // namespace norvale::computer
