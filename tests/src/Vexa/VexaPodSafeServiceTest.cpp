#include <gmock/gmock.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>

#include "src/Vexa/IPodSafeService.h"
#include "src/Vexa/PeerCheck.h"
#include "src/common/CurrentConfig.h"
#include "tests/src/Vexa/RawPeer.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/TestHost.h"

namespace {

namespace fs = std::filesystem;
using vrn::VrnLogLevel;

constexpr uid_t kNobody = 65534;

struct Registry final : IPodSafeService::Delegate {
  void OnNewPodInstance(std::unique_ptr<IPodInstance> instance) override {
    pods.push_back(std::move(instance));
    if (on_new_pod) on_new_pod();
  }

  std::vector<std::unique_ptr<IPodInstance>> pods;
  std::function<void()> on_new_pod;
};

class PodSafeServiceTest : public testing::Test {
 protected:
  void Start(bool check_peer) {
    SetCurrentConfig(
        MakeConfig({{"vexa_service_addr", path}, {"vexa_check_peer", check_peer ? "1" : "0"}}));
    ASSERT_TRUE(service->Start());
  }

  // Whether the service is healthy, and the error number that it gives.
  std::pair<bool, int> Status() {
    int error = -1;
    const bool healthy = service->CheckStatus(&error);
    return {healthy, error};
  }

  pid_t SpawnPeer(const std::string& program, uid_t uid) {
    const std::string user = std::to_string(uid);
    const char* argv[] = {program.c_str(), path.c_str(), user.c_str(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    return pid;
  }

  // Whether a copy of the peer program at that path is let in.
  bool Accepts(const fs::path& program, uid_t uid) {
    fs::create_directories(program.parent_path());
    fs::copy_file(BRENLO_SHIM_PEER, program, fs::copy_options::skip_existing);
    const pid_t pid = SpawnPeer(program, uid);
    int status = -1;
    waitpid(pid, &status, WUNTRACED);
    loop.RunUntilIdle();
    const bool accepted = !std::exchange(registry.pods, {}).empty();
    const std::string peer =
        "pid:" + std::to_string(pid) + ", uid:" + std::to_string(uid) + ", exe:" + program.string();
    EXPECT_NE(host.Logged(VrnLogLevel::kWarn, peer), accepted);

    if (WIFSTOPPED(status) && kill(pid, SIGCONT) == 0) waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    return accepted;
  }

  TestHost host;
  FakeClock clock;
  FakeEventEngine loop{clock};
  const std::string path = host.temp() / "service";
  Registry registry;
  std::unique_ptr<IPodSafeService> service = CreatePodSafeService(&registry);
};

TEST_F(PodSafeServiceTest, EachConnectionGoesToTheDelegateOfTheMoment) {
  Start(/*check_peer=*/false);
  Registry successor;
  registry.on_new_pod = [&] { service->SetDelegate(&successor); };
  const RawPeer shims[] = {RawPeer::ConnectTo(path), RawPeer::ConnectTo(path)};
  loop.RunUntilIdle();
  EXPECT_EQ(registry.pods.size(), 1);
  EXPECT_EQ(successor.pods.size(), 1);

  registry.pods.clear();
  EXPECT_TRUE(shims[0].OtherEndClosed());
  EXPECT_FALSE(shims[1].OtherEndClosed());
}

TEST_F(PodSafeServiceTest, TheDelegateMayDestroyTheService) {
  Start(/*check_peer=*/false);
  registry.on_new_pod = [&] { service.reset(); };
  const RawPeer shims[] = {RawPeer::ConnectTo(path), RawPeer::ConnectTo(path)};
  loop.RunUntilIdle();
  EXPECT_EQ(registry.pods.size(), 1);
}

TEST_F(PodSafeServiceTest, StatusFollowsTheSocketFile) {
  EXPECT_FALSE(service->Start()) << "without a configuration";
  EXPECT_EQ(Status(), std::pair(false, 0));
  Start(/*check_peer=*/false);
  EXPECT_EQ(Status(), std::pair(true, 0));
  fs::remove(path);
  EXPECT_EQ(Status(), std::pair(false, ENOENT));
  WriteFile(path, "in the way");
  EXPECT_EQ(Status(), std::pair(false, ENOTSOCK));

  ASSERT_TRUE(service->Start());
  SetCurrentConfig(MakeConfig({{"vexa_service_addr", host.temp() / "no/such/directory"}}));
  EXPECT_FALSE(service->Start());
  EXPECT_EQ(Status(), std::pair(true, 0)) << "a failed start leaves the old socket alone";

  service->Stop();
  EXPECT_EQ(Status(), std::pair(false, 0));
  EXPECT_FALSE(RawPeer::ConnectTo(path).IsOpen());
}

TEST_F(PodSafeServiceTest, OnAPathTooLongForAnAddressTheStatusFollowsTheSocketThatListens) {
  const std::string long_path = host.temp() / std::string(sizeof(sockaddr_un::sun_path), 's');
  const std::string bound = long_path.substr(0, sizeof(sockaddr_un::sun_path));
  SetCurrentConfig(MakeConfig({{"vexa_service_addr", long_path}}));
  ASSERT_TRUE(service->Start());
  EXPECT_EQ(Status(), std::pair(true, 0));
  fs::remove(bound);
  EXPECT_EQ(Status(), std::pair(false, ENOENT));
}

TEST_F(PodSafeServiceTest, AnAcceptErrorShowsInTheStatus) {
  Start(/*check_peer=*/false);
  const RawPeer first = RawPeer::ConnectTo(path);
  loop.RunUntilIdle();
  const RawPeer second = RawPeer::ConnectTo(path);

  // Every descriptor from the next free one on is out of bounds.
  rlimit limit = {};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit exhausted = {static_cast<rlim_t>(vrn::ScopedFd(dup(0)).get()), limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &exhausted);
  loop.RunUntilIdle();
  setrlimit(RLIMIT_NOFILE, &limit);

  EXPECT_EQ(Status(), std::pair(false, EMFILE));
}

TEST(PeerCheckTest, TheShimIsKnownByItsDirectoryAndItsName) {
  const std::pair<const char*, bool> cases[] = {
      {"/usr/local/share/wombix/containerd-shim-vexa-v2", true},
      {"/trevia/usr/local/share/wombix/2.1/bin/containerd-shim-vexa-v2", true},
      {"/usr/local/share/wombix2/containerd-shim-vexa-v2", false},
      {"/tmp/usr/local/share/wombix/containerd-shim-vexa-v2", false},
      {"/usr/local/share/wombix/my-containerd-shim-vexa-v2", false},
      {"/usr/local/share/wombix/containerd-shim-vexa-v2 (deleted)", false},
      {"/usr/local/share/wombix/containerd-shim-vexa-v2/sh", false},
  };
  for (const auto& [path, is_shim] : cases) EXPECT_EQ(IsShimExecutable(path), is_shim) << path;
}

TEST_F(PodSafeServiceTest, RejectsTheShimsNameInAnotherDirectory) {
  Start(/*check_peer=*/true);
  EXPECT_FALSE(Accepts(fs::canonical(host.temp().path()) / "containerd-shim-vexa-v2", geteuid()));
  EXPECT_EQ(Status(), std::pair(true, 0));
}

TEST_F(PodSafeServiceTest, RejectsAPeerWhoseExecutableIsUnknown) {
  Start(/*check_peer=*/true);
  const pid_t pid = fork();
  if (pid == 0) _exit(RawPeer::ConnectTo(path).IsOpen() ? EXIT_SUCCESS : EXIT_FAILURE);
  waitpid(pid, nullptr, 0);

  loop.RunUntilIdle();
  EXPECT_TRUE(host.Logged(VrnLogLevel::kWarn, "exe:unknown"));
  EXPECT_TRUE(registry.pods.empty());
}

TEST_F(PodSafeServiceTest, AcceptsTheInstalledShimOnlyAsRoot) {
  // In a mount namespace of this process's own, the temporary directory stands in for the real one.
  const std::string share = host.temp() / "share";
  fs::create_directory(share);
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(share.c_str(), "/usr/local/share", nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "needs root and a private mount namespace";
  }
  Start(/*check_peer=*/true);
  fs::permissions(host.temp().path(), fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(path, fs::perms::all);

  EXPECT_FALSE(Accepts("/usr/local/share/wombix/containerd-shim-vexa-v2", kNobody));
  EXPECT_TRUE(Accepts("/usr/local/share/wombix/containerd-shim-vexa-v2", 0));
}

}  // namespace
