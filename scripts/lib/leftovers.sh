# What the tests left in their temporary folder; sourced by scripts/test and
# scripts/stress.

# Processes started from the folder (by command line or working folder):
# "<pid> <command line>", one a line.
leftover_processes() {
  local folder=$1 proc cmd cwd
  for proc in /proc/[0-9]*; do
    cmd=$( { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null) || continue
    cwd=$(readlink "$proc/cwd" 2>/dev/null) || cwd=""
    if [[ $cmd == *"$folder"* || $cwd == "$folder"* ]]; then echo "${proc#/proc/} $cmd"; fi
  done
}

# Waits a moment for leftover processes to end (stand-ins end once their folder
# is gone), then prints those still running.
lingering_processes() {
  local folder=$1 left waited=0
  while left=$(leftover_processes "$folder") && [[ -n $left ]] && ((waited++ < 20)); do sleep 0.1; done
  [[ -z $left ]] || echo "$left"
}

# Folders of ours left in the folder, each with what it holds (its entries
# name the test that left it).
leftover_folders() {
  local folder=$1 left
  while IFS= read -r left; do
    echo "$left"
    find "$left" -mindepth 1 -maxdepth 4 -printf '  %P\n' 2>/dev/null | head -n 20
  done < <(find "$folder" -mindepth 1 -maxdepth 1 -name 'orvane-*' -print)
}
