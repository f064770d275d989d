// What the module reads of a guest whose samples are ordinary: /proc, the name files, the OS
// release, the kernel's banner, a file's content and its hash.

#include "sandbox/Samples.h"
#include "src/Vexa/PodInfoCRIRequest.h"
#include "src/Vexa/VexaCtrlConnection.h"
#include "src/common/ContainerRoot.h"
#include "src/data/GuestOSUserNameManager.h"
#include "src/data/PodDataContext.h"
#include "src/data/PodProcReader.h"
#include "src/data/Sample.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"

namespace {

// A node costs far more than the readers do, so only inputs whose size is a multiple of this get
// one.
constexpr size_t kSizeStepForNode = 16;

void ReadProc(const Guest& guest) {
  const auto context = vrn::MakeRef<PodDataContext>(PodIdInfo{}, guest.files, nullptr);
  const PodProcReader reader(*context);
  CProcItem item = {.pid = Guest::kServicePid};
  reader.FillProcItem(&item);
  Require(item.cmdline.find('\0') == std::string::npos, "arguments are joined by spaces");
  std::string text;
  reader.ReadComm(item.pid, &text);
  if (GetContainerIdFromCgroup(item.cgroup_text, &text)) {
    Require(text.size() == kContainerIdLength && text.find('/') == std::string::npos,
            "a container id is one whole part of a path", text);
  }
}

void ReadNames(const Guest& guest) {
  CGuestOSUserNameManager* names = CGuestOSUserNameManager::CreateInstance();
  const GuestScope scope = {"pod", "container"};
  names->ParsePasswdFile(scope, 0, guest.passwd);
  names->ParseGroupFile(scope, 0, guest.group);
  std::string user;
  std::string group;
  Require(names->GetUserAndGroupName(scope, 0, &user, 0, &group) &&
              (user + group).find_first_of(":\n") == std::string::npos,
          "a name is one field of one line", user + group);
  Require(!names->GetUserName({"other pod", "container"}, 0, &user), "names stay in their pod");
  CGuestOSUserNameManager::Release();
}

}  // namespace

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

  ReadProc(guest);
  ReadNames(guest);
  GetOSRelease(*guest.files);
  if (input.size() % kSizeStepForNode != 0) return;
  Require(Play(scenario).count("T_MSG_PROC") >= 2, "no text hides an exec");
}
