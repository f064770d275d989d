#pragma once

#include <algorithm>
#include <vector>

namespace kata {

// Makes room in a full map whose values have a `last_seen`. It takes a good share at once, so that
// the walk over the map stays rare.
template <class Map>
void EvictLeastRecentlySeen(Map* map) {
  constexpr double kShare = 0.3;

  std::vector<typename Map::iterator> entries;
  entries.reserve(map->size());
  for (auto entry = map->begin(); entry != map->end(); ++entry) entries.push_back(entry);

  const auto kept = entries.begin() + static_cast<size_t>(entries.size() * kShare);
  std::nth_element(entries.begin(), kept, entries.end(),
                   [](auto a, auto b) { return a->second.last_seen < b->second.last_seen; });
  std::for_each(entries.begin(), kept, [&](auto entry) { map->erase(entry); });
}

}  // namespace kata
