# Fails on an include that points up the floors.

BEGIN {
  base = "host/api framework src/common"
  may["host/api"] = ""
  may["protocol"] = ""
  may["framework"] = "host/api"
  may["src/common"] = base
  may["src/Vexa"] = base " protocol"
  may["src/file_type"] = base
  may["src/file_upload"] = base
  may["src/data/DataFilter"] = base
  may["src/data"] = base " src/data/DataFilter"
  may["src/file_cache"] = base " src/data src/file_type"
  may["src"] = base " src/Vexa src/file_type src/file_upload src/data/DataFilter src/data src/file_cache"
  may["host"] = "host/api"
  may["sandbox"] = "protocol"
}

# The innermost floor that holds the path, or "".
function floor_of(path,    floor, best) {
  for (floor in may) {
    if (index(path, floor "/") == 1 && length(floor) > length(best)) best = floor
  }
  return best
}

/^#include "/ {
  from = floor_of(FILENAME)
  split($0, parts, "\"")
  to = floor_of(parts[2])
  if (from != "" && to != from && (to == "" || !index(" " may[from] " ", " " to " "))) {
    printf "%s:%d: %s may not include %s\n", FILENAME, FNR, from, parts[2]
    failed = 1
  }
}

END { exit failed }
