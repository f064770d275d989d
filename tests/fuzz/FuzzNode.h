#pragma once

#include <map>
#include <string>
#include <vector>

#include "src/common/ICRIClient.h"
#include "tests/support/FakePod.h"

// What one guest holds and does. As it is made, it is an ordinary one.
struct Guest {
  // The pids of the ordinary samples. Only /proc knows the first.
  static constexpr uint32_t kServicePid = 7;
  static constexpr uint32_t kExecPid = 11;

  // `name` is in most of its texts, so that two guests' events differ although their ids agree.
  explicit Guest(const std::string& name);

  vrn::scoped_refptr<FakePodService> files = vrn::MakeRef<FakePodService>();
  // The agent's answers.
  std::string kernel_version = "6.1.0";
  std::string passwd;
  std::string group;
  std::string hash;
  // What goes into the data channel, some seconds apart.
  std::vector<std::string> bursts;
};

// One life of a node with two pods, the subject and an ordinary neighbour.
struct Scenario {
  static constexpr char kSubjectId[] = "subject";
  static constexpr char kNeighbourId[] = "neighbour";

  Guest subject{kSubjectId};
  // The runtime's record of the subject's container.
  ContainerRecord container = {.container_name = "web", .image_name = "shop:1"};
  // A configuration push that arrives after the first burst.
  std::string push;
};

// Plays the scenario through the real registry, supervisors, data connections, pipeline and file
// caches, all on this thread. Requires that each pod's "start" and "stop" go out once, and that the
// neighbour's events are those that it has beside an ordinary subject. Answers the subject's
// events, by message type.
std::multimap<std::string, std::string> Play(const Scenario& scenario);
