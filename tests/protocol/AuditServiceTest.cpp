/*
 * Compares a hand-kept list of the audit service's stubs with the generated descriptor, by index
 * and by name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/AuditService.h"

namespace {

// The stubs are written by hand and the descriptor is generated, so the two could drift apart.
TEST(AuditServiceTest, EachStubHasTheIndexOfItsMethod) {
// Takes the name from the same token as the stub, so the two cannot disagree within an entry.
#define STUB(name) \
  { audit::k##name.index, #name }
  const std::vector<std::pair<unsigned, std::string>> stubs = {
      STUB(LoadAttachBpfFile), STUB(UpdateMapElem),    STUB(LookupMapElem),
      STUB(DeleteMapElem),     STUB(CloseMapFd),       STUB(CloseProgFd),
      STUB(GetVexaPodInfo),    STUB(GetProcessesInfo), STUB(GetProcessFile),
      STUB(GetProcessCmdline), STUB(InitVebpfChannel), STUB(ShutdownVebpfChannel),
      STUB(LookupMapBatch),    STUB(UpdateMapBatch),   STUB(DeleteMapBatch),
      STUB(LookupDelMapBatch), STUB(GetBpfResources),  STUB(LoadAttachBpfFileWithPageNr),
      STUB(UnloadBpfFile),     STUB(DetachBpfProgram), STUB(RetachBpfProgram),
      STUB(GetMapNextKey),     STUB(GetVersion),
  };
#undef STUB

  // Equal sizes make a method that is added to the descriptor alone show up here.
  ASSERT_EQ(stubs.size(), audit::kService.n_methods);
  for (const auto& [index, name] : stubs) {
    // Has to stop the test, since the next line uses the index on the method array.
    ASSERT_LT(index, audit::kService.n_methods);
    EXPECT_EQ(audit::kService.methods[index].name, name);
  }
}

}  // namespace
