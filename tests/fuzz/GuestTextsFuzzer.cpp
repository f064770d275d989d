// What the module reads of a guest whose samples are ordinary: /proc, the name files, the OS
// release, the kernel's banner, a file's content and its hash.

#include "sandbox/Samples.h"
#include "src/Vexa/VexaCtrlConnection.h"
#include "src/common/ContainerRoot.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"

void FuzzOne(std::string_view input) {
  const auto [cmdline, comm, stat, cgroup, exe, passwd, group, vendor_release, os_release, banner,
              hash, content] = SplitInput<12>(input);
  Scenario scenario;
  Guest& guest = scenario.subject;
  const std::string service = "/proc/" + std::to_string(Guest::kServicePid);
  guest.files->SetFile(service + "/cmdline", {cmdline});
  guest.files->SetFile(service + "/comm", {comm});
  guest.files->SetFile(service + "/stat", {stat});
  guest.files->SetFile(service + "/cgroup", {cgroup});
  guest.files->SetLink(service + "/exe", exe);
  guest.files->SetFile("/etc/redhat-release", {vendor_release});
  guest.files->SetFile("/etc/os-release", {os_release});
  const std::string container = sandbox::ContainerId(Scenario::kSubjectId);
  for (const char* path : {"/usr/bin/curl", "/srv/index.php"}) {
    guest.files->SetFile(BuildContainerHostPath(path, container, nullptr), {content, 1, 1});
  }
  guest.passwd = passwd;
  guest.group = group;
  guest.kernel_version = ParseKernelVersion(banner);
  guest.hash = hash;

  Require(Play(scenario).count("T_MSG_PROC") >= 2, "no text hides an exec");
}
