// The client object: reference counting, interface queries, and connect,
// disconnect and release in every state.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/create_client.h"
#include "platform/testing/fault_injection.h"
#include "platform/thread.h"
#include "tests/client/client_fixture.h"
#include "tests/support/wire.h"

namespace qvtest {
namespace {

// The status codes are plain constants with the HRESULT values; this file is
// compiled with -Wold-style-cast to keep them usable there.
static_assert(QVNT_S_OK == 0, "S_OK");
static_assert(QVNT_E_NOINTERFACE == static_cast<int32_t>(0x80004002u), "E_NOINTERFACE");
static_assert(QVNT_E_POINTER == static_cast<int32_t>(0x80004003u), "E_POINTER");

TEST(ClientObject, CountsReferencesAndAnswersQueries) {
  INetTransCOM* client = nullptr;
  ASSERT_EQ(0, qvnet::CreateClient(&client, nullptr));
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(2u, client->AddRef());
  EXPECT_EQ(1u, client->Release());

  const QVNetTransIID unknown = QVNT_IID_IUNKNOWN_INIT;
  const QVNetTransIID own = QVNT_IID_INETTRANSCOM_INIT;
  const QVNetTransIID stats_iid = QVNT_IID_INETTRANSSTATS_INIT;
  const QVNetTransIID options_iid = QVNT_IID_INETTRANSOPTIONS_INIT;
  INetTransStats* stats = nullptr;
  INetTransOptions* options = nullptr;
  ASSERT_EQ(QVNT_S_OK, client->QueryInterface(&stats_iid, reinterpret_cast<void**>(&stats)));
  ASSERT_EQ(QVNT_S_OK, client->QueryInterface(&options_iid, reinterpret_cast<void**>(&options)));
  // Each interface answers alike, as its header comment says: IUnknown and
  // INetTransCOM give the INetTransCOM, the other two themselves.
  auto query = [&](int asked, const QVNetTransIID* iid, void** out) {
    if (asked == 0) return client->QueryInterface(iid, out);
    if (asked == 1) return stats->QueryInterface(iid, out);
    return options->QueryInterface(iid, out);
  };
  const struct {
    const QVNetTransIID* iid;
    void* expected;
  } answers[] = {{&unknown, client}, {&own, client}, {&stats_iid, stats}, {&options_iid, options}};
  QVNetTransIID other = own;
  other.Data4[7] ^= 1;
  for (int asked = 0; asked < 3; ++asked) {
    SCOPED_TRACE(testing::Message() << "interface " << asked);
    for (const auto& answer : answers) {
      void* out = nullptr;
      EXPECT_EQ(QVNT_S_OK, query(asked, answer.iid, &out));
      EXPECT_EQ(out, answer.expected);
      EXPECT_EQ(3u, client->Release());
    }
    void* out = &other;
    EXPECT_EQ(QVNT_E_NOINTERFACE, query(asked, &other, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QVNT_E_NOINTERFACE, query(asked, nullptr, &out));
    EXPECT_EQ(QVNT_E_POINTER, query(asked, &own, nullptr));
  }
  EXPECT_EQ(2u, stats->Release());
  EXPECT_EQ(1u, options->Release());

  EXPECT_EQ(0, client->SetUserInfo(1, 2, 3, 4, 5));
  EXPECT_EQ(0, client->Disconnect());  // never connected
  EXPECT_EQ(0, client->Disconnect());
  EXPECT_EQ(0u, client->Release());
}

TEST(ClientObject, CreationRefusesANullOutPointer) {
  EXPECT_EQ(1, qvnet::CreateClient(nullptr, nullptr));
}

class LifecycleTest : public ClientTest {};

TEST_F(LifecycleTest, ConstructionIsLogged) {
  INetTransCOM* client = nullptr;
  ASSERT_EQ(0, qvnet::CreateClient(&client, nullptr));
  qvutil::logimpl::LogEvent event;
  ASSERT_TRUE(logger_->Find(L"CConnection Construct", &event));
  EXPECT_EQ(event.m_strSummary, L"Construct");
  EXPECT_EQ(event.m_strSubCategory, L"CConnection");
  client->Release();
  ASSERT_TRUE(logger_->Find(L"CConnection Destruct", &event));
  EXPECT_EQ(event.m_strSummary, L"~CConnection");
}

TEST_F(LifecycleTest, ReleaseWhileConnectedStopsBothThreads) {
  ASSERT_TRUE(Connect());
  EXPECT_EQ(0u, client_->Release());
  client_ = nullptr;
  // Both threads have ended before the object went away.
  const auto events = logger_->Events();
  auto position = [&](const std::wstring& detail) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].m_strDetail == detail) return static_cast<int>(i);
    }
    return -1;
  };
  const int destruct = position(L"CConnection Destruct");
  // [0] when the stop finds the timer waiting, [1] when it comes before the
  // timer's first wait (a release right after the connect may).
  const int timer_end =
      std::max(position(L"Timeout thread end[0]"), position(L"Timeout thread end[1]"));
  const int receive_end = position(L"Receive thread end");
  ASSERT_GE(timer_end, 0);
  ASSERT_GT(receive_end, timer_end);
  // The object's own record comes last, once both threads have ended.
  ASSERT_GT(destruct, receive_end);
}

TEST_F(LifecycleTest, ConnectWhileConnectedStartsAfresh) {
  ASSERT_TRUE(Connect());
  SendPayload({1});
  NextOfKind(237);
  ASSERT_TRUE(Connect());  // disconnects first: numbering restarts
  // The old timer thread ended once ([1] when the stop beat its first wait).
  EXPECT_EQ(1u,
            logger_->Count(L"Timeout thread end[0]") + logger_->Count(L"Timeout thread end[1]"));
  SendPayload({2});
  EXPECT_EQ(NumberOf(NextOfKind(237).bytes), 0u);
  // Still receiving after the reconnect.
  server_->SendToClient(MakeData(1, 0, 0, 0, {9}));
  EXPECT_TRUE(recorder_->WaitForCount(1, 5000));
}

TEST_F(LifecycleTest, ThreadThatCannotStartFailsTheConnect) {
  struct Case {
    int successes_first;
    const wchar_t* logged;
  } cases[] = {
      {0, L"Keep-alive thread could not be started"},
      {1, L"Receive thread could not be started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.successes_first);
    qvplatform::testing::FailNextThreadStarts(1, c.successes_first);
    EXPECT_EQ(-1, client()->Connect(server_->address_be(), server_->port_be()));
    EXPECT_EQ(1u, logger_->Count(c.logged));
    EXPECT_EQ(0, client()->Disconnect());
  }
  // Nothing was left running, and a later Connect works.
  ASSERT_TRUE(Connect());
  server_->SendToClient(MakeData(1, 0, 0, 0, {9}));
  EXPECT_TRUE(recorder_->WaitForCount(1, 5000));
}

}  // namespace
}  // namespace qvtest
