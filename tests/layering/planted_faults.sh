#!/usr/bin/env bash
# Plants one fault at a time in a copy of src/ and expects scripts/check-layers to
# fail naming it; the unchanged copy must pass.
# Usage: tests/layering/planted_faults.sh ROOT
set -euo pipefail
root=$1
check="$root/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
passed=0
# expect NAME WANTED [UNWANTED]: the check of $work/copy fails, prints WANTED and
# does not print UNWANTED.
expect() {
  local output
  if output=$(bash "$check" "$work/copy" 2>&1); then
    echo "FAILED $1: the check passed"$'\n'"$output"
    failed=$((failed + 1))
  elif [[ $output != *"$2"* ]]; then
    echo "FAILED $1: wanted \"$2\" in"$'\n'"$output"
    failed=$((failed + 1))
  elif [[ -n ${3:-} && $output == *"$3"* ]]; then
    echo "FAILED $1: did not want \"$3\" in"$'\n'"$output"
    failed=$((failed + 1))
  else
    echo "ok $1"
    passed=$((passed + 1))
  fi
}
fresh_copy() {
  rm -rf "$work/copy"
  mkdir -p "$work/copy"
  cp -r "$root/src" "$work/copy/src"
}

fresh_copy
if bash "$check" "$work/copy" >/dev/null; then
  echo "ok unchanged_copy_passes"
  passed=$((passed + 1))
else
  echo "FAILED unchanged_copy_passes"
  failed=$((failed + 1))
fi

fresh_copy
echo '#include "server/chat/road_answer.hpp"' >>"$work/copy/src/server/core/locked.hpp"
expect core_includes_chat \
  'src/server/core/locked.hpp includes "server/chat/road_answer.hpp": server/core may not include server/chat, which lies above it'

fresh_copy
echo '#include "server/router.hpp"' >>"$work/copy/src/text/utf8.hpp"
expect text_includes_the_router 'src/text/utf8.hpp includes "server/router.hpp"'

fresh_copy
echo '  #  include "server/http/exchange.hpp"' >>"$work/copy/src/client/curl_engine.cpp"
expect client_includes_the_transport \
  'src/client/curl_engine.cpp includes "server/http/exchange.hpp": client may not include server/http'

fresh_copy
echo '#include "server/http/server.hpp"' >>"$work/copy/src/server/http/fuzz/fuzz_exchange.hpp"
echo '#include "server/core/app_state.hpp"' >>"$work/copy/src/server/http/fuzz/fuzz_exchange.hpp"
expect fuzz_folder_counts_as_its_folder \
  'src/server/http/fuzz/fuzz_exchange.hpp includes "server/core/app_state.hpp": server/http may not include server/core' \
  'server/http/server.hpp'

fresh_copy
echo '#include "tests/support/log_capture.hpp"' >>"$work/copy/src/logging/log.cpp"
expect unknown_folder 'src/logging/log.cpp includes "tests/support/log_capture.hpp": tests/support is in no layer'

fresh_copy
mkdir -p "$work/copy/src/extra"
echo 'int x;' >"$work/copy/src/extra/extra.cpp"
expect folder_outside_the_table 'src/extra/extra.cpp: its folder extra is in no layer'

fresh_copy
awk '{ sub(/lorvanta_text Boost::headers/, "lorvanta_text lorvanta_http Boost::headers") } { print }' \
  "$root/src/net/CMakeLists.txt" >"$work/copy/src/net/CMakeLists.txt"
expect library_links_upward \
  'src/net/CMakeLists.txt: lorvanta_net links [lorvanta_http lorvanta_text], its row of the table says [lorvanta_text]'

fresh_copy
check="$work/check-layers"
awk '{ sub(/^net( +)lorvanta_net( +)text$/, "net lorvanta_net text server/http") } { print }' \
  "$root/scripts/check-layers" >"$check"
expect table_row_pointing_up 'layer table: net may include server/http, which is not listed above it'

echo "$passed passed, $failed failed"
((failed == 0))
