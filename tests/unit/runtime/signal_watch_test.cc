#include "runtime/signal_watch.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <vector>

#include "runtime/runtime.h"

namespace {

// When set, the next installation of a SIGINT handler is followed at once by
// a SIGTERM: a signal that lands just after a watch has taken over the
// default actions.
std::atomic<bool> raise_term_after_install{false};

}  // namespace

// Stands in for the C library's sigaction in this test binary and forwards
// every call to it.
extern "C" int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  using Real = int (*)(int, const struct sigaction*, struct sigaction*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "sigaction"));
  const int result = real(signal, action, previous);
  if (signal == SIGINT && action != nullptr && raise_term_after_install.exchange(false)) ::raise(SIGTERM);
  return result;
}

namespace {

TEST(SignalWatch, ASignalRightAfterTheHandlersAreInstalledIsKept) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  raise_term_after_install = true;
  auto watch = SignalWatch::start((*runtime)->io().get_executor());
  ASSERT_TRUE(watch.has_value());
  EXPECT_FALSE(raise_term_after_install.load());  // the handlers went through the stand-in
  EXPECT_EQ((*watch)->pending(), std::optional<StopSignal>(StopSignal::Term));

  // A new watch forgets it again.
  auto next = SignalWatch::start((*runtime)->io().get_executor());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)->pending(), std::nullopt);
}

}  // namespace

namespace {

// A hang-up (a closed terminal) stops the server in order too. Signals that
// arrived together are looked at in a fixed order: SIGTERM, SIGINT, SIGHUP.
TEST(SignalWatch, SignalsThatArrivedTogetherAreSeenInAFixedOrder) {
  struct Case {
    std::vector<int> raised;
    StopSignal seen;
  };
  const Case cases[] = {
      {{SIGHUP}, StopSignal::Hup},
      {{SIGHUP, SIGINT}, StopSignal::Int},
      {{SIGHUP, SIGINT, SIGTERM}, StopSignal::Term},
      {{SIGHUP, SIGTERM}, StopSignal::Term},
  };
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  for (const auto& c : cases) {
    auto watch = SignalWatch::start((*runtime)->io().get_executor());
    ASSERT_TRUE(watch.has_value());
    for (const int signal : c.raised) ::raise(signal);  // caught: the process goes on
    EXPECT_EQ((*watch)->pending(), std::optional<StopSignal>(c.seen)) << c.raised.size();
  }
  EXPECT_EQ(stop_signal_name(StopSignal::Hup), "SIGHUP");
}

}  // namespace

namespace {

// Under nohup the server outlives its terminal: an inherited ignore of
// SIGHUP is kept, while SIGTERM still stops it.
TEST(SignalWatch, AHangUpIgnoredByTheParentStaysIgnored) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.has_value());
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  auto watch = SignalWatch::start((*runtime)->io().get_executor());
  ASSERT_TRUE(watch.has_value());
  ::raise(SIGHUP);
  EXPECT_EQ((*watch)->pending(), std::nullopt);
  ::raise(SIGTERM);
  EXPECT_EQ((*watch)->pending(), std::optional<StopSignal>(StopSignal::Term));
  ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
