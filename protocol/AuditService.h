#pragma once

#include <cstdint>

#include "protocol/audit.pb-c.h"

// Client stubs for the audit service. protobuf-c's own cannot carry a ttRPC timeout.
namespace audit {

inline constexpr const ProtobufCServiceDescriptor& kService = audit__audit_service__descriptor;

// One call, ready to be framed. It borrows its input.
struct Call {
  unsigned method_index;  // into kService.methods
  int64_t timeout_nano;
  const ProtobufCMessage* input;
};

// Makes the calls of one method, and takes that method's input only.
template <typename Input>
struct Stub {
  constexpr Call operator()(int64_t timeout_nano, const Input& input) const {
    return {index, timeout_nano, &input.base};
  }

  unsigned index;
};

inline constexpr Stub<Audit__LoadAttachReq> kLoadAttachBpfFile{0};
inline constexpr Stub<Audit__UpdateMapReq> kUpdateMapElem{1};
inline constexpr Stub<Audit__LookupMapReq> kLookupMapElem{2};
inline constexpr Stub<Audit__DeleteMapReq> kDeleteMapElem{3};
inline constexpr Stub<Audit__CloseMapReq> kCloseMapFd{4};
inline constexpr Stub<Audit__CloseProgReq> kCloseProgFd{5};
inline constexpr Stub<Google__Protobuf__Empty> kGetVexaPodInfo{6};
inline constexpr Stub<Audit__GetProcessesInfoReq> kGetProcessesInfo{7};
inline constexpr Stub<Audit__GetProcessFileReq> kGetProcessFile{8};
inline constexpr Stub<Audit__GetProcessCmdlineReq> kGetProcessCmdline{9};
inline constexpr Stub<Audit__InitVebpfChannelReq> kInitVebpfChannel{10};
inline constexpr Stub<Audit__ShutdownVebpfChannelReq> kShutdownVebpfChannel{11};
inline constexpr Stub<Audit__LookupMapBatchReq> kLookupMapBatch{12};
inline constexpr Stub<Audit__UpdateMapBatchReq> kUpdateMapBatch{13};
inline constexpr Stub<Audit__DeleteMapBatchReq> kDeleteMapBatch{14};
inline constexpr Stub<Audit__LookupMapBatchReq> kLookupDelMapBatch{15};
inline constexpr Stub<Audit__GetBpfResourcesReq> kGetBpfResources{16};
inline constexpr Stub<Audit__LoadAttachWithPageReq> kLoadAttachBpfFileWithPageNr{17};
inline constexpr Stub<Audit__UnloadBpfFileReq> kUnloadBpfFile{18};
inline constexpr Stub<Audit__DetachBpfProgramReq> kDetachBpfProgram{19};
inline constexpr Stub<Audit__RetachBpfProgramReq> kRetachBpfProgram{20};
inline constexpr Stub<Audit__GetMapNextKeyReq> kGetMapNextKey{21};
inline constexpr Stub<Google__Protobuf__Empty> kGetVersion{22};

}  // namespace audit
