/*
 * Drives a FileCache by hand and checks what it asks of the guest, what it reports and how long it
 * pauses. A path goes in through AddFileEvent, a cycle on the pod's worker looks the file up in
 * the guest, a request for its hash goes out through the router, and the answer leads to a report
 * and a pause before the next file. Most tests run the pool and move the clock themselves, so the
 * time left on the timer can be compared exactly. The last tests use real threads, to see that the
 * loop stays free and that destruction may coincide with an answer.
 */
#include <gmock/gmock.h>

#include <thread>

#include "src/data/PodDataContext.h"
#include "src/file_cache/FileCache.h"
#include "tests/src/file_cache/Surroundings.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakePod.h"
#include "tests/support/FakeThreadPool.h"
#include "tests/support/Gate.h"
#include "tests/support/OnLoop.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using Level = vrn::VrnLogLevel;

// Files that proc touches are looked up below this directory, so Write stores them there, and
// reports carry the path with this prefix.
const std::string kRoot = "/containers/abc/rootfs";
// Sixty-four hex digits, because an answer of any other length counts as a failed hash.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

class WatchedGuest final : public FakePodService {
 public:
  int GetFileAttr(const char* path, VexaFileAttr* attr, std::string* error_text) override {
    looked_at.emplace_back(path);
    // The path is noted before the thread is held, so a test can tell that the look has begun
    // while the guest has yet to answer.
    if (gate) gate->Pass();
    return FakePodService::GetFileAttr(path, attr, error_text);
  }

  std::vector<std::string> looked_at;
  Gate* gate = nullptr;
};

// Answers as the guest would after a successful call. An empty hash is still an answer here,
// unlike kRequestNotConnected, which is no answer at all.
void Complete(std::unique_ptr<RequestBase> request, const std::string& hash) {
  auto response = std::make_unique<GetProcessInfoResponse>(0);
  response->sha256 = hash;
  CompleteRequest(std::move(request), kRequestAnswered, std::move(response));
}

// A pod with one process, in the container "abc".
class PodTest : public InspectionTest {
 protected:
  PodTest() {
    router.AddPod(vrn::MakeRef<PodDataContext>(PodIdInfo{.obj_id = kObjId}, guest, Watching()));
  }

  void Write(const std::string& path, const std::string& content, int64_t mtime = 1) {
    guest->SetFile(kRoot + path, {.content = content, .mtime = mtime});
  }

  const vrn::scoped_refptr<WatchedGuest> guest = vrn::MakeRef<WatchedGuest>();
  const ProcRef proc = Process(10, "abc");
  FakePodRouter router;
};

class FileCacheTest : public PodTest {
 protected:
  FileCacheTest() { pod->cache.Init(*Watching()); }
  // The worker is stopped while the pool and the loop, which are destroyed after this body, still
  // exist.
  ~FileCacheTest() override { pod->worker->Stop(); }

  void Configure(const ConfigMan::Texts& texts) { pod->cache.OnConfigChanged(*Watching(texts)); }
  bool Open(const std::string& path) { return pod->cache.AddFileEvent(path, proc, 1, 0, 0); }
  // Differs from Open in the last argument alone: a pid other than 0 marks the file as run, not
  // merely opened.
  bool Exec(const std::string& path) { return pod->cache.AddFileEvent(path, proc, 1, 0, 10); }

  // Runs what is due, before and after that much time. Answers how long the timer then has left.
  uint64_t Work(uint64_t milliseconds = 0) {
    // The step of zero first runs what is already posted, so a timer started by it counts from
    // now. With a file just opened, Work(5000) starts the 20,000 of the hash timeout in the first
    // step and leaves 15,000 after the second.
    for (const uint64_t step : {uint64_t{0}, milliseconds}) {
      loop.Advance(step);
      pool.RunAll();
    }
    loop.RunUntilIdle();
    const std::vector<uint64_t> delays = loop.PendingDelays();
    // Zero means that no timer is running, which Drain takes as the sign that the cache is idle.
    return delays.empty() ? 0 : delays.front();
  }

  // Works until the cache is idle, while the guest answers with that hash, or fails without one.
  // Answers the paths that it was asked to hash.
  std::vector<std::string> Drain(const std::optional<std::string>& hash = kHashA) {
    std::vector<std::string> asked;
    for (uint64_t pause = Work(); pause > 0;) {
      // A waiting request is answered before time moves on. Stepping over the pause first would
      // run into the hash timeout instead.
      std::unique_ptr<RequestBase> request = router.TakeRequest();
      if (request) {
        asked.push_back(static_cast<GetProcessInfoRequest&>(*request).file_path);
        hash ? Complete(std::move(request), *hash)
             : CompleteRequest(std::move(request), kRequestNotConnected);
        pause = Work();
      } else {
        pause = Work(pause);
      }
    }
    return asked;
  }

  // Opens a script and runs a program, and answers how many of the two the guest was asked to hash.
  size_t TouchScriptAndProgram(const std::optional<std::string>& hash) {
    Open("/a.sh");
    Exec("/tool");
    return Drain(hash).size();
  }

  void FillWorker() {
    // Fills the worker with empty items until it refuses one, so that the next item the cache
    // posts is refused too. The next run of the pool makes room again.
    while (pod->worker->Post(nullptr) != vrn::IWorker::PostResult::kRefused) {
    }
  }

  FakeEventEngine loop{clock};
  FakeThreadPool pool;
  vrn::scoped_refptr<Supervisor> pod = vrn::MakeRef<Supervisor>(guest);
};

TEST_F(FileCacheTest, APathIsCleanedBeforeItIsFilteredAndPutInItsContainer) {
  // Leading ".." cannot climb above the container's root, and a path ends at its first NUL, so
  // "/tmp/z\0.db" is no database file. Only whole directory names and whole extensions are
  // filtered, which lets "/procx/a" and "/lib/x.dbx" through.
  const std::pair<std::string, std::string> cases[] = {
      {"/../../other/rootfs/x", "/other/rootfs/x"},
      {"/proc/../tmp/x", "/tmp/x"},
      {"//tmp/./y/", "/tmp/y"},
      {"/tmp/z\0.db"s, "/tmp/z"},
      {"/procx/a", "/procx/a"},
      {"/Proc/a", "/Proc/a"},
      {"/lib/x.dbx", "/lib/x.dbx"},
      {"/abc", "/abc"},
  };
  for (const auto& [given, examined] : cases) {
    guest->looked_at.clear();
    EXPECT_TRUE(Open(given)) << given;
    Drain();
    EXPECT_THAT(guest->looked_at, ElementsAre(kRoot + examined));
  }

  // Filtered after cleaning: "/tmp/../proc/1/maps" counts as a path in /proc, and "/../../.."
  // shrinks to the root. Extensions match in either case, while "/Proc/a" above shows that
  // directories do not. Three characters are too short, four are enough.
  for (const std::string& path : {"/ab"s, "/../../.."s, "/data/app.DB"s, "/x.db\0.sh"s, "/sys/a"s,
                                  "/dev/null"s, "/tmp/../proc/1/maps"s}) {
    EXPECT_FALSE(Open(path)) << path;
  }
  EXPECT_EQ(host.CountLogged(Level::kDebug, "path is filtered"), 7);
  // These are errors, not filtered paths. "/\0tmp" belongs here because it is cut at the NUL
  // before this check, leaving "/".
  for (const std::string& path : {""s, "/"s, "tmp/a"s, "/\0tmp"s}) EXPECT_FALSE(Open(path)) << path;
  EXPECT_EQ(host.CountLogged(Level::kError, "FileCache AddFileEvent path error: "), 4);

  // Without a process there is no container to place the path in, so it is looked up just as
  // given.
  EXPECT_TRUE(pod->cache.AddFileEvent("/in/guest", {}, 0, 0, 0));
  Drain();
  EXPECT_EQ(guest->looked_at.back(), "/in/guest");
}

TEST_F(FileCacheTest, TakesFilesOnlyWhileItIsOnAndHasRoom) {
  const ConfigMan::Texts off[] = {
      {{"vexa_pod_safe", "0"}},
      {{"stop_monitor", "1"}},
      {{"vexa_bin_info", "0"}, {"vexa_script_info", "0"}, {"vexa_web_info", "0"}},
  };
  for (const ConfigMan::Texts& texts : off) {
    // Room for a single file: the first is taken and the second refused, until switching off makes
    // the cache refuse the first as well.
    Configure({{"vexa_fevent_count", "1"}});
    EXPECT_TRUE(Open("/tmp/a"));
    EXPECT_FALSE(Open("/tmp/b"));
    Configure(texts);
    EXPECT_FALSE(Open("/tmp/a"));
  }
  // Switching off has dropped the queued files, so nothing is looked at once the cache is on
  // again.
  Configure({});
  Drain();
  EXPECT_THAT(guest->looked_at, IsEmpty());

  pod->cache.Stop();
  // Stop is final: a configuration that would switch the cache on does not bring it back.
  Configure({});
  EXPECT_FALSE(Open("/tmp/a"));

  FileCache without_service(kObjId, nullptr, pod->worker);
  without_service.Init(*Watching());
  EXPECT_FALSE(without_service.AddFileEvent("/tmp/a", proc, 1, 0, 0));
}

TEST_F(FileCacheTest, PausesInProportionToTheWorkAndSkipsWhatItCannotRead) {
  Write("/empty", "");
  guest->SetFile(kRoot + "/locked", {.content = "#!/bin/sh", .readable = false});
  Write("/big.sh", std::string(1024 * 1024, 'x'));
  // Six events make five files, since the second "/gone" merges into the first, and however many
  // there are they post a single work item.
  for (const char* path : {"/gone", "/empty", "/locked", "/big.sh", "/gone", "/last"}) Open(path);
  EXPECT_EQ(pod->worker->Size(), 1);

  // One file is handled per cycle. A failed look and an empty file cost 100 each, a failed read
  // 300, and with "/big.sh" the timer becomes the hash timeout of 20,000.
  EXPECT_EQ(Work(), 100);
  EXPECT_EQ(Work(100), 100);
  EXPECT_EQ(Work(100), 300);
  EXPECT_EQ(Work(300), 20'000);
  EXPECT_EQ(Work(3000), 17'000);
  EXPECT_EQ(guest->looked_at.size(), 4);

  std::unique_ptr<RequestBase> request = router.TakeRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(static_cast<GetProcessInfoRequest&>(*request).container_id, "abc");
  Complete(std::move(request), kHashA);
  // The pause grows with the bytes hashed: 500 for this file of 1 MiB, where a file of two bytes
  // costs 300. No pause follows "/last", because the queue is then empty.
  EXPECT_EQ(Work(), 500);
  EXPECT_EQ(Work(500), 0);
  EXPECT_EQ(guest->looked_at.size(), 5);
  EXPECT_THAT(Reported(kScriptInfo, "path"), ElementsAre(kRoot + "/big.sh"));
  EXPECT_THAT(Reported(kScriptInfo, "recv_time"), ElementsAre("2023-11-14 22:13:20"));
  // The event came at 22:13:20 and the answer after 100 + 100 + 300 + 3000 ms, that is 3.5
  // seconds, which is reported as 3 whole ones.
  EXPECT_THAT(Reported(kScriptInfo, "delta_t1"), ElementsAre("3"));

  // Unchanged, it still cost a look.
  Open("/big.sh");
  Open("/gone");
  EXPECT_EQ(Work(), 100);
  EXPECT_EQ(Work(100), 0);
  EXPECT_EQ(guest->looked_at.size(), 7);
}

TEST_F(FileCacheTest, WithoutABreakACycleStillEndsAfterTwentyOneFiles) {
  Configure({{"vexa_workload_break", "0"}});
  for (int i = 0; i < 25; ++i) Open("/tmp/" + std::to_string(i));
  // Of the 25 files, 21 are looked at in the first cycle. The limit forces a pause of 20, and the
  // remaining four follow in the second.
  EXPECT_EQ(Work(), 20);
  EXPECT_EQ(guest->looked_at.size(), 21);
  EXPECT_EQ(Work(20), 0);
  EXPECT_EQ(guest->looked_at.size(), 25);
}

TEST_F(FileCacheTest, AnOtherFileIsSkippedForFreeAfterItsSixthSighting) {
  const auto looks_until_skipped = [&](const std::string& path, bool changing) {
    guest->looked_at.clear();
    for (int sighting = 1; sighting <= 10; ++sighting) {
      // Only the mtime varies, as the text is the same each time; with changing unset, each
      // sighting finds the file as it was.
      Write(path, "text", changing ? sighting : 1);
      Open(path);
      Drain();
    }
    return guest->looked_at.size();
  };
  EXPECT_EQ(looks_until_skipped("/same", false), 6);
  // Six looks needed one read: the type found at the first is kept for as long as the file stays
  // the same.
  EXPECT_EQ(guest->reads(), 1);
  EXPECT_EQ(looks_until_skipped("/changing", true), 4);

  Write("/same", "#!/bin/sh", 2);
  Open("/same");
  Open("/changing");
  // Neither file is looked at, though "/same" has become a script. A look at the first of two
  // files would have left a pause of 100.
  EXPECT_EQ(Work(), 0);
}

TEST_F(FileCacheTest, AFileIsReportedAgainOnlyForANewHashOrItsFirstRun) {
  // An event that was taken is not enough: the guest must also have been asked for a hash.
  const auto hashed_on = [&](bool taken, const std::string& hash) {
    return taken && !Drain(hash).empty();
  };
  Write("/tool", "text");
  EXPECT_FALSE(hashed_on(Open("/tool"), kHashA));
  // The mtime stays at 1, so it is the new size that gives the change away.
  Write("/tool", ReadFile("/bin/sh"));
  EXPECT_TRUE(hashed_on(Open("/tool"), kHashA));
  EXPECT_FALSE(hashed_on(Open("/tool"), kHashA));

  // From here on the type is remembered.
  const int reads = guest->reads();
  Write("/tool", ReadFile("/bin/sh"), 2);
  EXPECT_TRUE(hashed_on(Open("/tool"), kHashA));
  // The new mtime brought a new hash request, but the hash came back the same, so there is no
  // second report.
  EXPECT_EQ(Reports(kBinInfo).size(), 1);

  EXPECT_TRUE(hashed_on(Exec("/tool"), kHashA));
  EXPECT_FALSE(hashed_on(Exec("/tool"), kHashA));
  Write("/tool", "other", 2);
  // Plain text by now, yet still hashed, because the path is remembered as an executable and its
  // content is not read again.
  EXPECT_TRUE(hashed_on(Exec("/tool"), kHashB));
  EXPECT_THAT(Reported(kBinInfo, "sha256"), ElementsAre(kHashA, kHashA, kHashB));
  EXPECT_EQ(guest->reads(), reads);
}

TEST_F(FileCacheTest, AFileThatOutgrowsALimitIsNotHashed) {
  Configure({{"vexa_max_file_size", "8"}, {"vexa_max_file_size_script", "4"}});
  Write("/a.sh", "1234");
  Open("/a.sh");
  // The guest is asked by the path inside the container; the request names the container
  // separately. Four bytes are just within the limit for scripts.
  EXPECT_THAT(Drain(), ElementsAre("/a.sh"));

  Write("/a.sh", "12345");
  Write("/large", ReadFile("/bin/sh"));
  Open("/a.sh");
  Open("/large");
  EXPECT_THAT(Drain(), IsEmpty());
  // The script is known by its extension and the large file is turned away by its size, so neither
  // has to be read.
  EXPECT_EQ(guest->reads(), 0);
}

TEST_F(FileCacheTest, AFileWhoseHashFailedIsTriedAgainWhenNextTouched) {
  Write("/a.sh", "ls");
  Write("/tool", ReadFile("/bin/sh"));
  EXPECT_EQ(TouchScriptAndProgram(std::nullopt), 2);
  EXPECT_EQ(TouchScriptAndProgram(""), 2);
  EXPECT_EQ(TouchScriptAndProgram(kHashA), 2);
  EXPECT_EQ(TouchScriptAndProgram(kHashA), 0);
  // A program is reported without a hash on the first failure, not on the second, and again when
  // the hash arrives. A script waits for its hash.
  EXPECT_THAT(Reported(kBinInfo, "sha256"), ElementsAre("", kHashA));

  // The hash of an earlier version must not vouch for this one.
  Write("/a.sh", "rm", 2);
  EXPECT_EQ(TouchScriptAndProgram(std::nullopt), 1);
  EXPECT_EQ(TouchScriptAndProgram(kHashB), 1);
  EXPECT_THAT(Reported(kScriptInfo, "sha256"), ElementsAre(kHashA, kHashB));
}

TEST_F(FileCacheTest, AnAnswerThatIsNotADigestIsAFailedHash) {
  Write("/a.sh", "ls");
  Write("/tool", ReadFile("/bin/sh"));
  const std::string answers[] = {std::string(40000, 'a'), std::string(63, 'a'),
                                 std::string(65, 'a'), std::string(63, 'a') + "g",
                                 std::string(63, 'a') + "\n"};
  for (const std::string& answer : answers) {
    // Wrong lengths and characters that are not hex digits leave both files without a hash, so
    // each round asks for both again.
    EXPECT_EQ(TouchScriptAndProgram(answer), 2) << answer.size();
  }
  const std::string upper_case(64, 'A');
  EXPECT_EQ(TouchScriptAndProgram(upper_case), 2);
  EXPECT_EQ(TouchScriptAndProgram(upper_case), 0);
  // The five failures brought one report with an empty hash. Capital letters are accepted and
  // passed on unaltered.
  EXPECT_THAT(Reported(kBinInfo, "sha256"), ElementsAre("", upper_case));
  EXPECT_THAT(Reported(kScriptInfo, "sha256"), ElementsAre(upper_case));

  // Paced like a failed hash, with nothing for the bytes that the guest claims to have hashed.
  Write("/large", ReadFile("/bin/sh") + std::string(1 << 20, '\0'));
  Exec("/large");
  Work();
  Complete(router.TakeRequest(), std::string(40000, 'a'));
  // A valid digest for a file of more than 1 MiB would have earned a longer pause, as with the 500
  // after "/big.sh" above.
  EXPECT_EQ(Work(), 300u);
}

TEST_F(FileCacheTest, AReportThatTheSenderRefusedIsMadeWhenTheFileIsNextTouched) {
  Write("/a.sh", "ls");
  Write("/tool", ReadFile("/bin/sh"));
  const auto stop_sending = [](const char* stop_monitor) {
    // Only the sender is told to stop. The cache goes on taking files and asking for hashes.
    PodDataSender::GetInstance()->OnConfigChanged(Watching({{"stop_monitor", stop_monitor}}));
  };
  stop_sending("1");
  EXPECT_EQ(TouchScriptAndProgram(kHashA), 2);
  EXPECT_EQ(TouchScriptAndProgram(kHashA), 2);
  // Two files in two rounds: each refused report is attempted again when the file is next touched,
  // and logged again.
  EXPECT_EQ(host.CountLogged(Level::kInfo, "send failed"), 4);

  // Without a hash there is nothing to make up for it with.
  stop_sending("0");
  EXPECT_EQ(TouchScriptAndProgram(std::nullopt), 2);
  EXPECT_EQ(TouchScriptAndProgram(kHashA), 2);
  EXPECT_EQ(TouchScriptAndProgram(kHashA), 0);
  EXPECT_THAT(Reported(kScriptInfo, "sha256"), ElementsAre(kHashA));
  EXPECT_THAT(Reported(kBinInfo, "sha256"), ElementsAre(kHashA));
  EXPECT_EQ(host.CountLogged(Level::kInfo, "send failed"), 4);
}

TEST_F(FileCacheTest, AHashTimesOutAndItsLateAnswerIsIgnored) {
  Write("/a.sh", "ls");
  Write("/b.sh", "ls");
  Open("/a.sh");
  Open("/b.sh");
  EXPECT_EQ(Work(5000), 15'000);
  std::unique_ptr<RequestBase> late = router.TakeRequest();
  ASSERT_TRUE(late);

  // A cycle out of turn does not end the wait.
  pod->worker->Post(FileCache::kWorkItem);
  EXPECT_EQ(Work(), 15'000);
  // The 5,000 and the 15,000 add up to the timeout. It costs a pause of 200, after which "/b.sh"
  // gets a full timeout of its own.
  EXPECT_EQ(Work(15'000), 200);
  EXPECT_EQ(Work(200), 20'000);

  Complete(std::move(late), kHashA);
  // The late answer posts no work, so it cannot be mistaken for the answer about "/b.sh", which is
  // still awaited.
  EXPECT_EQ(pod->worker->Size(), 0);
  Open("/a.sh");
  EXPECT_THAT(Drain(kHashB), ElementsAre("/b.sh", "/a.sh"));
  EXPECT_THAT(Reported(kScriptInfo, "sha256"), ElementsAre(kHashB, kHashB));
}

TEST_F(FileCacheTest, ResumesWhenSwitchedOnWhateverItWasWaitingFor) {
  const auto switched_off_during = [&](const std::function<void()>& meanwhile) {
    Configure({{"vexa_pod_safe", "0"}});
    meanwhile();
    // Sixty seconds are longer than the hash timeout, yet no timer may be running while the cache
    // is off.
    EXPECT_EQ(Work(60'000), 0);
    Configure({});
  };
  for (const char* path : {"/a.sh", "/b.sh", "/c.sh"}) Write(path, "ls");

  Open("/a.sh");
  Work();
  switched_off_during([&] { Complete(router.TakeRequest(), kHashA); });
  EXPECT_EQ(Work(), 300);
  switched_off_during([] {});  // that pause

  Open("/b.sh");
  // "/b.sh" is asked about at once: what was left of the interrupted pause no longer counts.
  EXPECT_EQ(Work(), 20'000);
  switched_off_during([&] { EXPECT_TRUE(router.TakeRequest()); });  // no answer at all

  Open("/c.sh");
  Drain();
  // The answer for "/a.sh" that came while the cache was off is still reported. "/b.sh" is given
  // up, and its missing answer does not hold back "/c.sh".
  EXPECT_THAT(Reported(kScriptInfo, "path"), ElementsAre(kRoot + "/a.sh", kRoot + "/c.sh"));
}

TEST_F(FileCacheTest, AfterARefusalTheNextFileStartsItOver) {
  for (const char* path : {"/a.sh", "/b.sh", "/c.sh"}) Write(path, "ls");
  FillWorker();
  EXPECT_TRUE(Open("/a.sh"));
  // The file is accepted even though the worker refused the item, but nothing runs it and no timer
  // is set.
  EXPECT_EQ(Work(), 0);

  loop.RefuseTasks(true);
  Open("/b.sh");
  // The event for "/b.sh" starts a cycle, which takes the older "/a.sh" first. The loop refuses
  // its hash request, which costs a pause of 300.
  EXPECT_EQ(Work(), 300);
  EXPECT_TRUE(host.Logged(Level::kError, "StartCalcHash failed, file_path:" + kRoot + "/a.sh"));
  loop.RefuseTasks(false);

  EXPECT_EQ(Work(300), 20'000);
  std::unique_ptr<RequestBase> abandoned = router.TakeRequest();
  FillWorker();
  // Advances the loop alone, because Work would first run the pool and so make room in the worker
  // before the timer fires.
  loop.Advance(20'000);
  EXPECT_TRUE(host.Logged(Level::kError, "FileCache OnTimer push task failed!"));
  Work();

  Open("/c.sh");
  EXPECT_THAT(Drain(), ElementsAre("/c.sh"));
  Complete(std::move(abandoned), kHashB);
  EXPECT_EQ(pod->worker->Size(), 0);
}

TEST_F(FileCacheTest, AQueueThatFilledWhileTheWorkerRefusedIsStillDrained) {
  Configure({{"vexa_fevent_count", "2"}});
  for (const char* path : {"/a.sh", "/b.sh", "/c.sh"}) Write(path, "ls");
  FillWorker();
  EXPECT_TRUE(Open("/a.sh") && Open("/b.sh"));
  EXPECT_THAT(Drain(), IsEmpty());

  // The queue is full and refuses the file, but the attempt still posts the work item that gets
  // the two waiting files going.
  EXPECT_FALSE(Open("/c.sh"));
  EXPECT_THAT(Drain(), ElementsAre("/a.sh", "/b.sh"));
}

// On the real event loop and pool.
class FileCacheThreadsTest : public PodTest {
 protected:
  FileCacheThreadsTest() {
    GetEventEngine()->Start();
    GetThreadPool()->Start();
  }
  ~FileCacheThreadsTest() override {
    // The pool stops first, so that no worker is still running when the loop that it posts to
    // ends.
    GetThreadPool()->Stop();
    GetEventEngine()->Stop();
  }

  vrn::scoped_refptr<Supervisor> PodThatOpened(const std::string& path) {
    auto pod = vrn::MakeRef<Supervisor>(guest);
    OnLoop([&] {
      // The cache is set up on the loop's thread, whereas the file event below comes from the
      // test's own.
      pod->cache.Init(*Watching({{"vexa_file_hash_timeout", "1"}, {"vexa_workload_break", "1"}}));
    });
    pod->cache.AddFileEvent(path, proc, 1, 0, 0);
    return pod;
  }
};

TEST_F(FileCacheThreadsTest, TheLoopDoesNotWaitForASlowGuest) {
  Gate gate;
  guest->gate = &gate;
  const auto pod = PodThatOpened("/a.sh");
  EXPECT_TRUE(gate.WaitForArrivals(1));
  // The worker is held inside the guest until the gate opens. If switching off or stopping waited
  // for it, this call would never return.
  OnLoop([&] {
    pod->cache.OnConfigChanged(*Watching({{"vexa_pod_safe", "0"}}));
    pod->cache.Stop();
  });
  gate.Open();
  // Ends the worker's use of the gate, which is a local variable that the guest still points to.
  GetThreadPool()->Stop();
}

TEST_F(FileCacheThreadsTest, MayBeDestroyedWhileItsTimerAndItsAnswerAreUnderWay) {
  Write("/a.sh", "ls");
  const uint64_t references = proc.Get(&CProcInfo::ref_count);
  clock.SkipSleeps();
  for (int round = 0; round < 200; ++round) {
    auto pod = PodThatOpened("/a.sh");
    std::unique_ptr<RequestBase> request;
    ASSERT_TRUE(WaitUntil([&] { return (request = router.TakeRequest()) != nullptr; }));
    // Declared after request, so the thread is joined at the end of each round before the request
    // it refers to is destroyed.
    const std::jthread guest_answer([&] { OnLoop([&] { Complete(std::move(request), kHashA); }); });
    // The growing delay, from 0 to 199 microseconds, moves the destruction across the moment at
    // which the answer arrives.
    std::this_thread::sleep_for(std::chrono::microseconds(round));
    pod->worker->Stop();
    pod.reset();
  }
  // Each queued event holds a reference to the process. Back at the first count, none of the 200
  // rounds has left one behind.
  EXPECT_TRUE(WaitUntil([&] { return proc.Get(&CProcInfo::ref_count) == references; }));
}

}  // namespace
