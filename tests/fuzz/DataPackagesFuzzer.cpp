// A guest's data channel, through to the event messages. The input is up to three bursts of bytes.
//
// A node costs much the same whatever it is fed, and a changed length spoils all that follows. So
// most mutations keep the framing, and each makes many changes.

#include <algorithm>
#include <random>

#include "sandbox/Samples.h"
#include "src/Vexa/DataPackage.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"

// libFuzzer's own mutator, linked in with the fuzzer and declared here by hand. It changes the
// bytes in place and returns the new size, which is at most max_size.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

using sandbox::kPackageHeadSize;
using sandbox::kSecondNs;

// Few of each, so that samples meet one another and those of the neighbour.
constexpr uint32_t kPids[] = {0, 1, Guest::kServicePid, 10, Guest::kExecPid, 12, UINT32_MAX};
constexpr uint32_t kSequences[] = {0, 1, 2, 3, 4, INT32_MAX, UINT32_MAX};
constexpr uint64_t kTimes[] = {0, 100 * kSecondNs, 101 * kSecondNs, 999 * kSecondNs, UINT64_MAX};
// Octal, as open() flags are written on Linux: 0101 is O_WRONLY | O_CREAT, and 01102 is O_RDWR |
// O_CREAT | O_TRUNC.
constexpr uint32_t kOpenFlags[] = {0, 1, 2, 0101, 01102, UINT32_MAX};
constexpr const char* kContainers[] = {Scenario::kSubjectId, Scenario::kNeighbourId, "unknown"};
// The last word holds a byte that is not UTF-8, a quote, a backslash and a newline, which all need
// care before they can go out in JSON.
constexpr const char* kWords[] = {
    "",       "/",    "/bin/sh",        "python3",         "/usr/bin/curl", "-c",
    "run.sh", "/srv", "/srv/index.php", "../srv/./run.sh", "\xff\"\\\n"};

constexpr size_t kMaxChanges = 12;
constexpr size_t kOneInForRawBytes = 8;
constexpr size_t kOneInForLongText = 64;
// Beyond what the module keeps of any text.
constexpr size_t kLongText = 8200;
constexpr size_t kRoomToGrow = 32;

// The input as a list of packages, separators and, at its end, bytes that are neither.
class PackageMutator {
 public:
  // The pieces joined together are the input again. A package whose stated length runs past the
  // end takes what is left, and it is the size of the stored piece, not the stated one, that is
  // removed from the input.
  PackageMutator(std::string_view input, unsigned seed) : random_(seed) {
    while (!input.empty()) {
      pieces_.emplace_back(input.substr(0, FirstPieceSize(input)));
      input.remove_prefix(pieces_.back().size());
    }
  }

  std::string Mutate(size_t max_size) {
    for (size_t left = 1 + Below(kMaxChanges); left > 0; --left) MakeOneChange();
    std::string output;
    for (const std::string& piece : pieces_) {
      // A piece that does not fit is left out whole rather than cut, which would break the
      // framing. Smaller pieces after it may still fit.
      if (output.size() + piece.size() <= max_size) output += piece;
    }
    return output;
  }

 private:
  enum class Change { kAddEvent, kAlterBody, kMove, kRepeat, kRemove, kPause, kCount };
  enum class Event { kExec, kFork, kConnect, kOpen, kCount };

  // Never zero for an input that is not empty, or the constructor's loop would not end. The
  // separator is tried first, as its bytes could otherwise be read as part of a head. A stated
  // length below the head's own size gives no next boundary, so all the rest becomes one piece.
  static size_t FirstPieceSize(std::string_view input) {
    if (input.starts_with(kInputSeparator)) return kInputSeparator.size();
    if (input.size() < kPackageHeadSize) return input.size();
    const size_t size = DataPackageHead::Read(input.data()).total_length;
    return size < kPackageHeadSize ? input.size() : size;
  }

  size_t Below(size_t limit) { return random_() % limit; }
  template <class T, size_t kSize>
  T OneOf(const T (&values)[kSize]) {
    return values[Below(kSize)];
  }
  template <class Enum>
  Enum Any() {
    return static_cast<Enum>(Below(static_cast<size_t>(Enum::kCount)));
  }
  std::string Word() {
    // One word in 64 is followed by up to 8199 more letters.
    return OneOf(kWords) + std::string(Below(kOneInForLongText) ? 0 : Below(kLongText), 'x');
  }

  void MakeOneChange() {
    // With no pieces, Below(0) would divide by zero.
    if (pieces_.empty()) return AddEvent();
    const auto piece = pieces_.begin() + Below(pieces_.size());
    switch (Any<Change>()) {
      case Change::kAlterBody:
        return AlterBody(&*piece);
      case Change::kMove:
        return std::iter_swap(piece, pieces_.begin() + Below(pieces_.size()));
      case Change::kRepeat:
        // The braces copy the piece before the list grows, which may move what the iterator points
        // at.
        if (*piece != kInputSeparator) Insert({*piece});
        return;
      case Change::kRemove:
        pieces_.erase(piece);
        return;
      case Change::kPause:
        return MovePause();
      default:
        return AddEvent();
    }
  }

  void Insert(const std::vector<std::string>& pieces) {
    pieces_.insert(pieces_.begin() + Below(pieces_.size() + 1), pieces.begin(), pieces.end());
  }

  // One separator too many would be sent as bytes.
  void MovePause() {
    // The input has room for three bursts, so for two separators. None becomes one, one becomes
    // two, and with two the first is taken out before another goes in at a random place.
    const auto first = std::find(pieces_.begin(), pieces_.end(), kInputSeparator);
    if (std::count(first, pieces_.end(), kInputSeparator) > 1) pieces_.erase(first);
    Insert({std::string(kInputSeparator)});
  }

  static void AlterBody(std::string* package) {
    if (package->size() <= kPackageHeadSize) return;
    std::string body = package->substr(kPackageHeadSize);
    const size_t size = body.size();
    // Gives the mutator up to 32 bytes to grow into. The second resize cuts the body to what was
    // used, and the package is then built anew from its old kind and the new body.
    body.resize(size + kRoomToGrow);
    body.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(body.data()), size, body.size()));
    const DataPackageHead::Kind kind = DataPackageHead::Read(package->data()).kind;
    *package = sandbox::Package(static_cast<uint32_t>(kind), body);
  }

  void AddEvent() {
    std::vector<std::string> records = NewRecords();
    std::transform(records.begin(), records.end(), records.begin(), sandbox::SamplePackage);
    Insert(records);
  }

  std::vector<std::string> NewRecords() {
    const uint32_t pid = OneOf(kPids);
    const uint64_t start = OneOf(kTimes);
    switch (Any<Event>()) {
      case Event::kFork:
        return {sandbox::ForkRecord({.pid = pid,
                                     .ppid = OneOf(kPids),
                                     .start_ns = start,
                                     .parent_start_ns = OneOf(kTimes),
                                     .seq = OneOf(kSequences)})};
      case Event::kConnect:
        return {sandbox::ConnectRecord({.pid = pid, .start_ns = start, .time_ns = OneOf(kTimes)})};
      case Event::kOpen:
        return {sandbox::OpenRecord(
            {.pid = pid, .path = Word(), .flag = OneOf(kOpenFlags), .start_ns = start})};
      default:
        return sandbox::ExecRecords({.pid = pid,
                                     .ppid = OneOf(kPids),
                                     .argv = {Word(), Word(), Word()},
                                     .cwd = Word(),
                                     .container_id = sandbox::ContainerId(OneOf(kContainers)),
                                     .init_pid = OneOf(kPids),
                                     .start_ns = start,
                                     .time_ns = OneOf(kTimes),
                                     .seq = OneOf(kSequences)});
    }
  }

  std::minstd_rand random_;
  std::vector<std::string> pieces_;
};

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed) {
  if (seed % kOneInForRawBytes == 0) return LLVMFuzzerMutate(data, size, max_size);
  char* const bytes = reinterpret_cast<char*>(data);
  // The mutator holds copies of its pieces, so the output does not overlap the data it is written
  // over. copy() returns the number of bytes written, which is the new size.
  return PackageMutator({bytes, size}, seed).Mutate(max_size).copy(bytes, max_size);
}

void FuzzOne(std::string_view input) {
  const auto bursts = SplitInput<3>(input);
  Scenario scenario;
  scenario.subject.bursts.assign(bursts.begin(), bursts.end());
  Play(scenario);
}
