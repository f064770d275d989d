# Turns one line of brenlo-host's output into its message type and a readable line per event.

def command: rtrimstr(" ");
def digest: "sha256 \(.sha256[:12])...";

# The filter lets a matched event through with its command chain blanked.
def verdict: if .cmd_chain == "N/A" then "  [marked \(.cmd_chain_index) by the filter]" else "" end;

def describe($type):
  if $type == "T_MSG_OBJECT_STATUS" then
    "pod \(.obj_id): \(.status)"
  elif $type == "T_MSG_PROC" then
    "pid \(.pid), child of \(.pfilename), as \(.username) in \(.containername): "
    + (.cmdline | command) + verdict
  elif $type == "T_MSG_NETSTAT" then
    "pid \(.pid) (\(.proc_cmdline | command)) connects to \(.dst_ip):\(.dst_port)" + verdict
  elif $type == "T_MSG_FILE_EVENT" then
    "pid \(.pid) (\(.cmdline | command)) opens \(.container_inner_path)" + verdict
  elif $type == "T_MSG_BIN_INFO" then
    "executable \(.container_inner_path), \(.bin_size) bytes, \(digest)"
  elif $type == "T_MSG_FILE_INFO" then
    "script \(.container_inner_path), \(.size) bytes, \(digest)"
  elif $type == "T_MSG_WEB_FILE_INFO" then
    "web shell \(.container_inner_path), \(.file_size) bytes, \(digest)"
  elif $type == "T_MSG_FILE_CONTENT" then
    "\(.result), chunk \(.index) of \(.total_count): \(.content | @base64d | rtrimstr("\n"))"
  else
    tojson
  end;

.type as $type | $type, "    " + (.body | arrays[], objects | describe($type))
