#pragma once

#include <string>
#include <string_view>

// Where a pod's file service sees its containers' files. Process-wide; any thread.

// The pattern's first "%s" stands for the container id, and all else for itself. A pattern without
// one is ignored.
void SetContainerRootPattern(std::string_view pattern);

// The container's root followed by `path`; without a container, `path` itself. `*prefix_length`
// becomes the length of what was put in front.
std::string BuildContainerHostPath(std::string_view path, std::string_view container_id,
                                   size_t* prefix_length = nullptr);
