// Client objects stop the process's logger when they are destroyed, while
// other threads of the process may be logging: those calls must find either
// the running logger or none, never a destroyed one. Run under the
// sanitizers, this test is what shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/QVNetTrans.h"
#include "client/create_client.h"
#include "tests/support/udp_test_server.h"
#include "util/logging/thread_logger.h"
#include "util/logging/write_log.h"

namespace qvtest {
namespace {

std::atomic<int> g_written{0};

class CountingWriter : public qvutil::logimpl::ILogger {
 public:
  void Log(const qvutil::logimpl::LogEvent&) override { ++g_written; }
  void Configure(const qvutil::logimpl::LoggerConfig&) override {}
};

qvutil::RefPtr<qvutil::logimpl::ILogger> MakeCountingWriter(const std::wstring&) {
  return qvutil::RefPtr<qvutil::logimpl::ILogger>(new CountingWriter);
}

int32_t QVNT_STDCALL Ignore(int32_t, int32_t, NetTransPacket*, uint32_t) { return 0; }

TEST(LoggerLifetime, ClientsComingAndGoingWhileOtherThreadsLog) {
  qvutil::testing::SetLogWriterFactory(&MakeCountingWriter);
  UdpTestServer server;
  std::atomic<bool> stop{false};

  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&stop] {
      while (!stop.load()) qvutil::logimpl::WriteLog(L"Producer", L"Loop", 2, L"busy");
    });
  }
  std::vector<std::thread> hosts;
  for (int h = 0; h < 2; ++h) {
    hosts.emplace_back([&server, h] {
      for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(qvutil::StartLogger(L"QVNetTrans"));
        INetTransCOM* client = nullptr;
        ASSERT_EQ(0, qvnet::CreateClient(&client, &Ignore));
        client->SetUserInfo(static_cast<uint32_t>(h), 0, 100u + static_cast<uint32_t>(h), 0, 7);
        // Connected or not, the client's own threads log while they run.
        if (client->Connect(server.address_be(), server.port_be()) == 0) client->Disconnect();
        client->Release();  // stops the logger, whoever started it
      }
    });
  }
  for (auto& t : hosts) t.join();
  stop = true;
  for (auto& t : producers) t.join();

  qvutil::StopLogger();
  qvutil::testing::SetLogWriterFactory(nullptr);
  EXPECT_EQ(g_pThreadLogger.load(), nullptr);
  EXPECT_GT(g_written.load(), 0);
}

}  // namespace
}  // namespace qvtest
