// The two ways out of a host, with the built library loaded into the test's own process.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/api/ModuleBase.h"
#include "sandbox/SimulatedPod.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace {

constexpr char kLibrary[] = BRENLO_OUT_DIR "/libbrenlo.so";

class UnloadTest : public testing::Test {
 protected:
  void SetUp() override {
    host.SealRules("procchain", ReadFile(BRENLO_SOURCE_DIR "/rules/procchain.xml"));
    std::filesystem::create_symlink(BRENLO_OUT_DIR "/libcri.so", host.app_dir() + "/libcri.so");
    sandbox::InstallProbeObject(host.app_dir());
    standin::SetSwitches({{"vexa_safe", "1"},
                          {"stop_monitor", "0"},
                          {"vexa_node_config", "1"},
                          {"vexa_check_peer", "0"},
                          {"vexa_service_addr", socket_path}});
    library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
  }

  // From GetModuleBase to RemoveModule, with a pod whose event gets through in between.
  void RunModule(const std::string& pod_id) {
    host.ForgetSent();
    IModuleBase* module = reinterpret_cast<GetModuleBaseFunc>(dlsym(library, "GetModuleBase"))();
    ASSERT_EQ(module->Start(), 1);
    standin::NotifyConfigChanged();
    sandbox::SimulatedPod pod(host.app_dir(), {.id = pod_id});
    EXPECT_TRUE(pod.Start(socket_path) && pod.WaitUntilRunning());
    pod.Exec({.pid = 10, .ppid = 1, .argv = {"true"}});
    EXPECT_TRUE(WaitUntil([&] { return !host.Sent("T_MSG_PROC").empty(); }));

    module->Stop();
    reinterpret_cast<RemoveModuleFunc>(dlsym(library, "RemoveModule"))();
    EXPECT_EQ(host.Sent("T_MSG_OBJECT_STATUS").size(), 2);
  }

  TestHost host;
  const std::string socket_path = host.temp() / "service";
  void* library = nullptr;
};

TEST_F(UnloadTest, ASecondModuleTakesOverTheThreadsAndUnloadingEndsThem) {
  RunModule("first");
  RunModule("second");
  EXPECT_EQ(host.CountLogged("Kata Data Sender thread end."), 0);

  dlclose(library);
  EXPECT_EQ(host.CountLogged("Kata Data Sender thread end."), 1);
  EXPECT_FALSE(dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD));
}

TEST_F(UnloadTest, TheProcessMayEndWithTheLibraryStillLoaded) {
  EXPECT_EXIT(
      {
        RunModule("shop");
        std::exit(HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
  dlclose(library);
}

}  // namespace
