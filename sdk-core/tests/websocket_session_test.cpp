// The connection's strand, write queue and failing of the connection, driven step by step over an
// in-memory stream: the test thread runs the io_context itself, so every interleaving is fixed.
#include "transport/websocket_stream_session.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kavro::transport::Shutdown;
using kavro::transport::Text;
using kavro::transport::TransportMessage;
using kavro::transport::TransportSink;
namespace detail = kavro::transport::detail;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

using TestWs = websocket::stream<beast::test::stream>;

struct RecordingSink : TransportSink {
  std::vector<std::string> texts;
  int shutdowns = 0;
  bool closed_called = false;

  bool deliver(TransportMessage message) override {
    if (auto* text = std::get_if<Text>(&message)) texts.push_back(text->text);
    if (std::holds_alternative<Shutdown>(message)) ++shutdowns;
    return true;
  }
  void closed() override { closed_called = true; }
};

// A session over one end of an in-memory pipe, and a WebSocket server on the other end that records
// every message and ping it receives.
class SessionRig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = std::make_unique<TestWs>(core_->strand);
    client->next_layer().connect(server_.next_layer());
    bool accepted = false, handshaken = false;
    server_.async_accept([&](beast::error_code ec) { accepted = !ec; });
    client->async_handshake("gateway", "/", [&](beast::error_code ec) { handshaken = !ec; });
    core_->ioc.run();
    core_->ioc.restart();
    ASSERT_TRUE(accepted && handshaken);

    server_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++server_pings_;
    });
    read_on_server();

    detail::SessionConfig config;
    config.sink = sink_;
    config.pong_interval_s = 1;
    // The schedule's own pings stay out of the way; the tests send theirs.
    config.first_ping_delay = std::chrono::hours(1);
    session_ = std::make_shared<detail::StreamSession<TestWs>>(core_, config, std::move(client));
    session_->start();
    core_->ioc.poll();
  }

  // Every test ends with an orderly shutdown: the reader and the ping schedule end and the sink is
  // released without anyone waiting out a timer.
  void TearDown() override {
    session_->shutdown();
    core_->ioc.run_for(5s);
    EXPECT_TRUE(core_->ioc.stopped()) << "the session's coroutines did not end";
    EXPECT_TRUE(sink_->closed_called);
  }

  void read_on_server() {
    server_.async_read(server_buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        server_ended_ = true;
        return;
      }
      server_received_.push_back(beast::buffers_to_string(server_buffer_.data()));
      server_buffer_.consume(server_buffer_.size());
      read_on_server();
    });
  }

  void on_strand(std::function<void()> f) { net::post(core_->strand, std::move(f)); }

  // Breaks the pipe under the session, as a reset socket would.
  void break_socket() { server_.next_layer().close(); }

  static bool succeeded(const std::shared_ptr<detail::FrameWrite>& op) {
    return op->done && op->error.empty();
  }

  std::shared_ptr<detail::IoCore> core_ = std::make_shared<detail::IoCore>();
  TestWs server_{core_->ioc};
  beast::flat_buffer server_buffer_;
  std::vector<std::string> server_received_;
  int server_pings_ = 0;
  bool server_ended_ = false;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<detail::Session> session_;
};

TEST_F(SessionRig, WritesGoOutInOrderAndMessagesComeIn) {
  auto first = session_->queue_write("first");
  auto second = session_->queue_write("second");
  core_->ioc.poll();
  EXPECT_TRUE(succeeded(first));
  EXPECT_TRUE(succeeded(second));
  EXPECT_EQ(server_received_, (std::vector<std::string>{"first", "second"}));

  bool written = false;
  server_.async_write(net::buffer(std::string_view("pushed")),
                      [&](beast::error_code ec, std::size_t) { written = !ec; });
  core_->ioc.poll();
  EXPECT_TRUE(written);
  EXPECT_EQ(sink_->texts, std::vector<std::string>{"pushed"});
}

TEST_F(SessionRig, SocketBreakingWithWritesQueuedFailsEveryOneOfThem) {
  // Three writes reach the strand before the first can complete: one in flight, two queued. Each
  // tells its caller (whose call it fails) exactly once.
  std::vector<std::shared_ptr<detail::FrameWrite>> ops;
  std::vector<std::vector<std::string>> reports(3);
  for (std::size_t i = 0; i < 3; ++i) {
    ops.push_back(
        session_->queue_write(std::string(1, char('a' + i)),
                              [&reports, i](const std::string& error) { reports[i].push_back(error); }));
  }
  break_socket();
  core_->ioc.poll();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ops[i]->done);
    EXPECT_FALSE(ops[i]->error.empty()) << "a write on a broken socket was reported as sent";
    EXPECT_EQ(reports[i], std::vector<std::string>{ops[i]->error});
  }
  EXPECT_TRUE(server_received_.empty());
  EXPECT_EQ(sink_->shutdowns, 1);

  // A send after the break fails too and is never reported sent.
  auto late = session_->queue_write("late");
  core_->ioc.poll();
  ASSERT_TRUE(late->done);
  EXPECT_FALSE(late->error.empty());
}

TEST_F(SessionRig, CloseWhileWritingReportsOnlyWhatWentOut) {
  auto written = session_->queue_write("written");
  session_->shutdown();
  auto racing = session_->queue_write("racing the close");
  core_->ioc.run_for(5s);

  ASSERT_TRUE(written->done && racing->done);
  EXPECT_TRUE(succeeded(written));
  // Whatever the close did to the second write, its result must match what the peer got.
  const bool racing_arrived = std::find(server_received_.begin(), server_received_.end(),
                                        "racing the close") != server_received_.end();
  EXPECT_EQ(succeeded(racing), racing_arrived);
  EXPECT_EQ(server_received_.front(), "written");
  EXPECT_TRUE(server_ended_);

  // The session has finished: later sends are refused without touching the stream.
  auto late = session_->queue_write("late");
  EXPECT_TRUE(late->done);
  EXPECT_FALSE(late->error.empty());
}

// A caller that walks away from its frame (its call ended without a reply) must never see it
// written later.
TEST_F(SessionRig, AFrameWithdrawnBeforeItsWriteIsNeverBegunAndTheConnectionStays) {
  auto first = session_->queue_write("first");
  int second_reports = 0;
  auto second = session_->queue_write("second", [&](const std::string&) { ++second_reports; });
  EXPECT_FALSE(session_->withdraw(second)) << "a queued frame needs no wait";
  core_->ioc.poll();
  EXPECT_EQ(server_received_, std::vector<std::string>{"first"});
  EXPECT_TRUE(succeeded(first));
  ASSERT_TRUE(second->done);
  EXPECT_FALSE(second->error.empty());
  EXPECT_EQ(second_reports, 0) << "the caller had gone";

  // Walking away from a frame already written changes nothing; the connection goes on.
  EXPECT_FALSE(session_->withdraw(first));
  auto third = session_->queue_write("third");
  core_->ioc.poll();
  EXPECT_TRUE(succeeded(third));
  EXPECT_EQ(server_received_, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(sink_->shutdowns, 0);
}

TEST_F(SessionRig, AFrameWithdrawnWhileBeingWrittenFailsTheConnectionBeforeItIsWhole) {
  // One byte per socket write: the frame takes many turns of the strand to go out.
  static_cast<detail::StreamSession<TestWs>&>(*session_).stream().next_layer().write_size(1);
  int reports = 0;
  auto op = session_->queue_write(std::string(200, 'x'), [&](const std::string&) { ++reports; });
  while (op->stage.load() != detail::FrameWrite::Writing) ASSERT_EQ(core_->ioc.run_one(), 1u);
  EXPECT_TRUE(session_->withdraw(op)) << "a frame being written needs the connection failed";
  core_->ioc.poll();
  ASSERT_TRUE(op->done);
  EXPECT_FALSE(op->error.empty());
  EXPECT_EQ(reports, 0) << "the caller had gone";
  EXPECT_TRUE(server_received_.empty()) << "the rest of a withdrawn frame went out";
  EXPECT_EQ(sink_->shutdowns, 1);
}

TEST_F(SessionRig, PingInFlightIsNotDoubledAndDoesNotHoldUpWrites) {
  on_strand([this] {
    session_->send_ping();
    session_->send_ping();  // the first has not completed: no second ping
  });
  auto text = session_->queue_write("beside the ping");
  core_->ioc.poll();
  EXPECT_EQ(server_pings_, 1);
  EXPECT_TRUE(succeeded(text));
  EXPECT_EQ(server_received_, std::vector<std::string>{"beside the ping"});

  // Once the ping is out, the next turn pings again.
  on_strand([this] { session_->send_ping(); });
  core_->ioc.poll();
  EXPECT_EQ(server_pings_, 2);

  // A ping caught by a breaking socket fails quietly and leaves nothing pending.
  on_strand([this] { session_->send_ping(); });
  break_socket();
  core_->ioc.poll();
  EXPECT_EQ(sink_->shutdowns, 1);
}

}  // namespace
