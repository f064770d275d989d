#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Package.h"
#include "src/common/GuestRequest.h"
#include "src/common/ICRIClient.h"
#include "src/common/IPodService.h"
#include "src/common/PodConfig.h"

// The link to one sandbox pod: its three channels and the steps that bring them up.
//
// It has one owner at a time and never deletes itself. When it is finished it calls OnPodClose, and
// the owner destroys it, there or later. The owner may call any operation, or destroy it, from
// inside any notice.
//
// Every operation, GetId included, and every notice belongs to the event-loop thread. The one
// exception: once Uninit has returned, any thread may destroy the instance, even while the notice
// that led to the Uninit is still unwinding on the loop.
class IPodInstance {
 public:
  struct PodInfo {
    std::string obj_id;  // what the pod is reported and registered under; may be empty
    std::string pod_id;  // what the guest agent and the runtime know it by
    std::string user_id;
    std::string address;  // never filled
    std::string kernel_version;
    std::string os_release;
    uint64_t boot_time = 0;
    vrn::scoped_refptr<IPodService> pod_service;  // in the ready report only, and may be empty
    std::string rule_data;                        // JSON of the matched collect rules, or empty
    std::string calculated_pod_uid;               // the object id that a collect rule replaced
  };

  // The pod's data sink.
  class Delegate {
   public:
    // One package as DataPackage.h describes it, with its head not yet checked. False pauses
    // reading until EnableDataRead.
    virtual bool OnEBPFData(IPodInstance* instance,
                            const vrn::scoped_refptr<vrn::Package>& package) = 0;
    // The shim has gone.
    virtual void OnPodClose(IPodInstance* instance) = 0;

   protected:
    ~Delegate() = default;
  };

  enum class ReadyAnswer {
    kKeep = 0,
    // The instance runs Uninit and then calls ReadyDelegate::OnPodClose, to be destroyed.
    kRemove = 1,
    // The instance closes the guest's channels and waits for the shim to go.
    kDisable = 2,
  };

  // The pod's owner until it is ready.
  class ReadyDelegate {
   public:
    // Comes once, however often the pod reconnects.
    virtual ReadyAnswer OnPodReady(IPodInstance* instance, const PodInfo& info) = 0;
    // Never empty.
    virtual vrn::scoped_refptr<ICRIClient> GetCRIClient() = 0;
    // The shim has gone while no data sink was set, or the ready report was answered with kRemove.
    virtual void OnPodClose(IPodInstance* instance) = 0;

   protected:
    ~ReadyDelegate() = default;
  };

  // Runs Uninit, if nobody has.
  virtual ~IPodInstance() = default;

  // Starts waiting for the shim's message. After a failure the instance is of no use.
  [[nodiscard]] virtual bool Init(ReadyDelegate* ready_delegate) = 0;
  // Closes the channels for good, completes the requests that wait and forgets both delegates.
  virtual void Uninit() = 0;

  // The object id; empty until the container runtime has answered. Each reconnection asks again, so
  // it may come to differ from the one in the ready report.
  virtual const std::string& GetId() const = 0;
  // The latest record, without the pod service. All empty before the ready report.
  virtual PodInfo GetPodInfo() const = 0;

  // Packages that arrive before this are dropped.
  virtual void SetDelegate(Delegate* delegate) = 0;
  // False when there is no data channel.
  virtual bool EnableDataRead() = 0;
  // Loads the probes that the configuration asks for; none are loaded before the first call.
  virtual void OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config) = 0;
  // Completes the request exactly once, whatever it answers, and possibly before it returns. False
  // when there is no control channel or the type is unknown.
  virtual bool StartRequest(std::unique_ptr<RequestBase> request) = 0;
  // Closes the guest's channels, and connects them again after that long.
  virtual void Suspend(int64_t milliseconds) = 0;
};
