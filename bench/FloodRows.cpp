// The rows in which pods write as fast as the module takes their samples.

#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

#include "bench/MeasuredNode.h"
#include "bench/Workload.h"
#include "host/api/StringUtil.h"
#include "tests/support/Wait.h"

namespace bench {
namespace {

using vrn::CStringUtil;

constexpr double kMinShareOfBareReader = 0.5;
constexpr double kMinShareOfOnePod = 0.8;
constexpr double kMinShareOfFastestPod = 0.5;
constexpr double kMaxPeakChange = 0.2;

// Fills the sockets and the queues before a round begins.
constexpr Seconds kWarmUp{0.3};
constexpr Seconds kMemoryPoll{0.01};
// The bare reader has no slow cycle, so it needs only this part of a round's time.
constexpr double kBareRoundShare = 1.0 / 3;

constexpr size_t kPackageLengthOffset = 4;
constexpr size_t kMaxPackageSize = 1024;

// Takes one package in the module's two reads, the head and then the body, and does nothing with
// it.
void ReadPackage(int fd) {
  // MSG_WAITALL makes recv wait for the whole size, so a smaller count means that the stream
  // ended, failed or was interrupted.
  const auto read_whole = [fd](char* buffer, size_t size) {
    return recv(fd, buffer, size, MSG_WAITALL) == static_cast<ssize_t>(size);
  };
  char package[kMaxPackageSize];
  // Stays 0 if the head cannot be read, and the check below then throws.
  uint32_t length = 0;
  if (read_whole(package, sandbox::kPackageHeadSize)) {
    std::memcpy(&length, package + kPackageLengthOffset, sizeof(length));
  }
  // The length counts the head too. Checking it first keeps the subtraction from wrapping around
  // and the body inside the buffer.
  if (length <= sandbox::kPackageHeadSize || length > sizeof(package) ||
      !read_whole(package + sandbox::kPackageHeadSize, length - sandbox::kPackageHeadSize)) {
    throw std::runtime_error("the bare reader lost the stream");
  }
}

// In packages a second.
double BareReaderRate(Seconds time) {
  // Reading the clock after every package would add its cost to the rate, so the time is checked
  // once per thousand.
  constexpr int kPackagesPerLookAtTheClock = 1000;
  int ends[2] = {-1, -1};
  Ensure(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
  // Both descriptors are declared before the flood, so its destructor joins the writing thread
  // before they close.
  const sandbox::Descriptor reader(ends[0]);
  const sandbox::Descriptor writer(ends[1]);
  const Flood flood(Workload(MeasuredNode::PodId(0)), [&](std::string_view bytes) {
    return writer.Send(bytes, sandbox::kPodPatience) == bytes.size();
  });

  const auto start = Clock::now();
  uint64_t packages = 0;
  for (; Clock::now() - start < time; packages += kPackagesPerLookAtTheClock) {
    for (int i = 0; i < kPackagesPerLookAtTheClock; ++i) ReadPackage(reader.get());
  }
  // Measured anew, because the last thousand packages run past the time asked for, and they are
  // counted as well.
  const Seconds elapsed = Clock::now() - start;
  // The flood's thread may be blocked in a send on a full socket. Shutting the reader makes that
  // write fail, so that the join need not wait out the send's patience.
  reader.Shutdown();
  return packages / elapsed.count();
}

// A node all of whose pods are flooding it.
class FloodedNode {
 public:
  FloodedNode(int pod_count, Workload::Pids pids) : node_(pod_count) {
    for (int pod = 0; pod < pod_count; ++pod) {
      floods_.emplace_back(Workload(MeasuredNode::PodId(pod), pids),
                           [this, pod](std::string_view bytes) { return node_.Write(pod, bytes); });
    }
    // Returns only once packages get through. Each try also restarts the interval that TakeRate
    // measures.
    Ensure(WaitUntil([this] { return TakeRate() > 0; }), "the module decodes nothing");
  }
  ~FloodedNode() {
    // Asks all threads to stop before the members' destructors join them one by one. Otherwise the
    // later pods would go on flooding during the earlier joins.
    for (Flood& flood : floods_) flood.Stop();
  }

  // Packages a second that the module has decoded since the last call, by its own count.
  double TakeRate() {
    // For example, 12,000 execs in 0.5 s are 60,000 packages, or 120,000 a second. The exchange
    // makes this moment the start of the next interval.
    const uint64_t execs = node_.TakeDecodedExecs();
    const auto now = Clock::now();
    return execs * kPackagesPerExec / Seconds(now - std::exchange(counted_at_, now)).count();
  }

  // Each count grows by a whole write at a time, after the write has succeeded.
  std::vector<double> ExecsWritten() const {
    std::vector<double> execs;
    for (const Flood& flood : floods_) execs.push_back(flood.execs_written());
    return execs;
  }

  double PeakMiBDuring(Seconds time) {
    double peak = 0;
    for (const auto end = Clock::now() + time; Clock::now() < end;) {
      std::this_thread::sleep_for(kMemoryPoll);
      peak = std::max(peak, node_.ResidentMiB());
    }
    return peak;
  }

 private:
  MeasuredNode node_;
  Clock::time_point counted_at_ = Clock::now();
  // A deque, because a Flood cannot be moved once its thread points to it. Declared after the
  // node, so that the threads are joined before the node they write to goes away.
  std::deque<Flood> floods_;
};

struct Intake {
  double rate;
  double slowest_share;  // of the fastest pod's rate
};

Intake IntakeRound(int pod_count, Seconds time) {
  FloodedNode node(pod_count, Workload::Pids::kFresh);
  std::this_thread::sleep_for(kWarmUp);
  // Throws away the count from the warm-up, so that the rate returned below covers the measured
  // time only.
  node.TakeRate();
  const std::vector<double> before = node.ExecsWritten();
  std::this_thread::sleep_for(time);

  std::vector<double> written = node.ExecsWritten();
  for (int pod = 0; pod < pod_count; ++pod) written[pod] -= before[pod];
  // If the slowest pod wrote 64,000 execs and the fastest 128,000, the share is 0.5. With one pod
  // both are the same element, and the share is 1.
  const auto [slowest, fastest] = std::minmax_element(written.begin(), written.end());
  return {node.TakeRate(), *slowest / *fastest};
}

Row FloodRow(const std::string& name, Workload::Pids pids, Seconds time) {
  FloodedNode node(1, pids);
  // The first third lets the memory settle and is not measured. The peaks of the other two are
  // compared: 60 MiB and then 66 MiB is a change of +10 %. A fall of more than 20 % misses the
  // target too.
  const Seconds third = time / 3;
  std::this_thread::sleep_for(third);
  const double earlier = node.PeakMiBDuring(third);
  const double last = node.PeakMiBDuring(third);
  const double change = last / earlier - 1;
  return {name, "last peak within 20 % of the one before",
          CStringUtil::strprintf("%.0f MiB, then %.0f MiB (%+.0f %%), at %.0f packages/s", earlier,
                                 last, 100 * change, node.TakeRate()),
          std::abs(change) <= kMaxPeakChange};
}

}  // namespace

Rows MeasureIntake(const Plan& plan) {
  std::vector<double> bare_rates, one_pod_rates, many_pods_rates, slowest_shares;
  // The three loads take turns within a round, so that drift of the machine affects them alike.
  // The shares are then taken between medians, not within single rounds.
  for (int round = 0; round < plan.rounds; ++round) {
    bare_rates.push_back(BareReaderRate(plan.round_time * kBareRoundShare));
    one_pod_rates.push_back(IntakeRound(1, plan.round_time).rate);
    const Intake spread = IntakeRound(plan.busy_pods, plan.round_time);
    many_pods_rates.push_back(spread.rate);
    slowest_shares.push_back(spread.slowest_share);
  }

  const double bare = Median(bare_rates);
  const double one_pod = Median(one_pod_rates);
  const double many_pods = Median(many_pods_rates);
  const double slowest = Median(slowest_shares);
  return {{"intake", "0.5 of a bare reader",
           CStringUtil::strprintf("%.2f: %.0f of %.0f packages/s", one_pod / bare, one_pod, bare),
           one_pod / bare >= kMinShareOfBareReader},
          {"many pods", "0.8 of one pod; slowest pod 0.5 of the fastest",
           CStringUtil::strprintf("%.2f: %.0f packages/s; slowest pod %.2f", many_pods / one_pod,
                                  many_pods, slowest),
           many_pods / one_pod >= kMinShareOfOnePod && slowest >= kMinShareOfFastestPod}};
}

Rows MeasureFlood(const Plan& plan) {
  // The elements of a braced list are evaluated in order, so the second flood starts after the
  // first node is gone.
  return {FloodRow("flood, fresh pids", Workload::Pids::kFresh, plan.flood_time),
          FloodRow("flood, one pid", Workload::Pids::kOne, plan.flood_time)};
}

}  // namespace bench
