#!/usr/bin/env bash
# Records a fixed set of runs of every subcommand and hook event, so that two builds of the
# program can be shown to behave byte for byte the same (a code move, a refactoring).
#
# Usage: record_runs.sh <claude-kiv binary> <stand-in dir> <out dir>
#   <stand-in dir> holds the stand-in `kiv` and `claude` (build/<x>/standin-bin). Compare two
#   builds with the same stand-ins: compare_runs.sh does it.
#
# The cases run one after another, in a fixed order; each leaves <out dir>/<NNN-case>/ (a case
# that runs the program more than once, to show the state one run leaves for the next, has a
# second set of records ending in .2, and so on):
#   cmd     the argument vector, the extra environment and the standard input's source
#   stdout, stderr, exit
#   calls   the stand-ins' call log (one JSON line per `kiv`/`claude` call: argv, stdin, chosen
#           environment, folder)
#   files   every file and folder the run left in the case's root (its home, its project folder
#           and the inputs laid out for it): type, mode, path, link target, then the contents
#
# Every case runs under one fixed root, /tmp/claude-kiv-record (wiped before each case; the
# binary and the stand-ins are copied to fixed paths inside it), with a clean environment
# (env -i: PATH holds only the stand-ins, HOME, TZ=UTC, LC_ALL=C, and CLAUDE_CODE_SESSION_ID
# naming the payloads' session as Claude Code 2.1.x sets it, except in the cases of an older host),
# so that paths are the same in every recording. A lock on /tmp/claude-kiv-record.lock keeps two recordings from sharing it.
#
# What must vary between two runs of the same binary is masked, and nothing else (the `mask`
# function below, applied to every recorded text and file name):
#   - durations in the hook's TRACE lines (" stage=12ms" -> " stage=<ms>") and the seconds of
#     a rotation outage in its retry lines ("ACCEPTED after 0 s" -> "ACCEPTED after <s> s",
#     "(0 s since the first refusal" -> "(<s> s since the first refusal")
#   - process ids: the stand-ins' "pid" field, KIV_HOST_PID (the hook's parent, this script),
#     the `--pid` of a seed call, the anchor its log line names and the bring-up notice's
#     commands show, and the pid part of spill-file names
#   - wall-clock milliseconds: any 13-digit number starting with 1 (park-file names
#     <ms>-<counter>.park, spill-file names, the hook's state records: session start stamp,
#     rotation pending, redrive, clearing latch)
#   - file modification times in the commune-seen stamp ("<size>:<seconds>.<ns>" -> "<size>:<mtime>")
#   - in the cases of a late session's bring-up, whose spilled answer carries the hook's parent
#     pid, the byte counts of the spill pointer (the digits of a pid vary; the file is recorded)
# The same binary recorded twice gives the same records; two recordings are best made in one
# sitting (compare_runs.sh does), since a few rules weigh fixture timestamps against the clock.
# A masked value is replaced by a fixed word in angle brackets, so a change of shape still shows.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 <claude-kiv binary> <stand-in dir> <out dir>" >&2; exit 2; }
bin_in=$(readlink -f "$1")
standin_in=$(readlink -f "$2")
out=$3
inputs=$(cd "$(dirname "$0")/record_runs" && pwd)
fixtures=$(cd "$(dirname "$0")/../tests/fixtures" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
[ -x "$bin_in" ] || { echo "$0: no program at $1" >&2; exit 2; }
[ -x "$standin_in/kiv" ] && [ -x "$standin_in/claude" ] ||
  { echo "$0: no stand-in kiv and claude in $2" >&2; exit 2; }

R=/tmp/claude-kiv-record
exec 9>"$R.lock"
flock -n 9 || { echo "$0: another recording holds $R.lock" >&2; exit 2; }
umask 022
rm -rf "$R"
mkdir -p "$R/bin" "$R/standin" "$R/claude-only" "$R/no-core"
cp "$bin_in" "$R/bin/claude-kiv"
cp "$standin_in/kiv" "$standin_in/claude" "$R/standin/"
cp "$standin_in/claude" "$R/claude-only/claude"
mkdir -p "$out"
out=$(cd "$out" && pwd)
case $out/ in "$R"/*) echo "$0: the out dir must lie outside $R" >&2; exit 2 ;; esac
BIN=$R/bin/claude-kiv
C=$R/case          # the case's root, wiped per case
H=$C/home          # its HOME
P=$C/proj          # the folder it runs in (Claude Code's project folder)
REC=$C/rec         # the stand-ins' log and script: recorded apart, not listed among the files
SID=0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b
OLD=5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d
SLUG=-tmp-claude-kiv-record-case-proj
TR=$H/.claude/projects/$SLUG/$SID.jsonl   # the session's transcript, where Claude Code keeps it

# The masks listed in the header, as one sed program run in place over the files named.
mask() {
  sed -E -i \
    -e '/TRACE /s/ ([^ =]+)=[0-9]+ms/ \1=<ms>/g' \
    -e 's/"pid":[0-9]+/"pid":<pid>/g' \
    -e 's/KIV_HOST_PID=[0-9]+/KIV_HOST_PID=<pid>/g' \
    -e 's/"--pid","[0-9]+"/"--pid","<pid>"/g' \
    -e 's/seeded on anchor [0-9]+/seeded on anchor <pid>/g' \
    -e 's/--(parent-)?pid [0-9]+/--\1pid <pid>/g' \
    -e 's/(ACCEPTED after |GIVING UP after |\()[0-9]+ s (—|of refusals|since the first refusal)/\1<s> s \2/g' \
    -e 's/[0-9]{13}-[0-9]{6}\.park/<ms>-<n>.park/g' \
    -e 's/(zaru-drain-[^"/ ]*)-[0-9]{13}-[0-9]+\.txt/\1-<ms>-<pid>.txt/g' \
    -e 's/\b1[0-9]{12}\b/<ms>/g' \
    -e 's/^([0-9]+):1[0-9]{9}\.[0-9]+$/\1:<mtime>/' -- "$@"
}

n=0
# new_case NAME: a fresh root with an empty home and project folder; the default core script.
new_case() {
  n=$((n + 1))
  case_name=$(printf '%03d-%s' "$n" "$1")
  rm -rf "$C"
  mkdir -p "$H" "$P" "$REC"
  script=$inputs/core-rich.json
  extra_env=()
  host_env=(CLAUDE_CODE_SESSION_ID="$SID")
  path=$R/standin
  stdin_src=/dev/null
  stdin_what="(none)"
  cwd=$P
  step=0
  case_mask=()
}
core() { script=$inputs/$1.json; }   # core-rich, core-refuse, core-empty, claude...
# The hook runs as Claude Code 2.1.x runs it, its environment naming the session; older_host
# makes it a host before 2.1, which names none.
older_host() { host_env=(); }
setenv() { extra_env+=("$@"); }
stdin_text() { printf '%s' "$1" >"$REC/stdin"; stdin_src=$REC/stdin; stdin_what="text: $1"; }
stdin_file() { cp "$1" "$REC/stdin"; stdin_src=$REC/stdin; stdin_what="file: ${1##*/}"; }
put() { [ -d "${1%/*}" ] || mkdir -p "${1%/*}"; printf '%s' "$2" >"$1"; }

# The files under the case's root (but rec/), listed with their type, mode and link target, then
# shown whole in name order (tail's "==> name <==" heads).
list_files() {
  cd "$C"
  find . -path ./rec -prune -o -mindepth 1 -printf '%y %m %P\t%l\n' | LC_ALL=C sort
  find . -path ./rec -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 -r tail -v -n +1 --
  cd - >/dev/null
}

# run ARGS...: runs the program in the case's root and records everything it did. A case may run
# it more than once (a state one run leaves for the next): the second run's records end in .2,
# and so on; the calls log holds every run's calls so far.
run() {
  local d=$out/$case_name rc=0 s
  step=$((step + 1))
  s=""
  [ "$step" -eq 1 ] || s=".$step"
  mkdir -p "$d"
  {
    printf 'argv:'
    printf ' [%s]' "$@"
    printf '\nenv:'
    [ ${#extra_env[@]} -gt 0 ] && printf ' %s' "${extra_env[@]}"
    printf '\nPATH: %s\ncwd: %s\nstdin: %s\nstand-in script: %s\n' "$path" "$cwd" "$stdin_what" \
      "${script##*/}"
    [ ${#host_env[@]} -gt 0 ] || printf 'host: before 2.1 (no CLAUDE_CODE_SESSION_ID)\n'
  } >"$d/cmd$s"
  (cd "$cwd" && env -i PATH="$path" HOME="$H" USERPROFILE="$H" TZ=UTC LC_ALL=C \
    STANDIN_LOG="$REC/standin.log" STANDIN_SCRIPT="$script" \
    CLAUDE_KIV_CORE_DEADLINE_S=600 CLAUDE_KIV_INNER_DEADLINE_S=600 \
    ${host_env[@]+"${host_env[@]}"} ${extra_env[@]+"${extra_env[@]}"} "$BIN" "$@" <"$stdin_src" >"$d/stdout$s" 2>"$d/stderr$s") ||
    rc=$?
  echo "$rc" >"$d/exit$s"
  cp "$d/stdout$s" "$REC/stdout"   # unmasked, for a case that hands the answer back in
  if [ -f "$REC/standin.log" ]; then cp "$REC/standin.log" "$d/calls$s"; else : >"$d/calls$s"; fi
  list_files >"$d/files$s"
  mask "$d/cmd$s" "$d/stdout$s" "$d/stderr$s" "$d/calls$s" "$d/files$s"
  [ ${#case_mask[@]} -eq 0 ] || sed -E -i "${case_mask[@]}" -- "$d/stdout$s" "$d/files$s"
}

# A hook payload: the common fields and the event's own (a JSON fragment, may be empty).
payload() {
  local event=$1 more=${2:-}
  printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","hook_event_name":"%s"%s}' \
    "$SID" "$TR" "$P" "$event" "${more:+,$more}"
}
# SessionStart's own fields per source, as Claude Code 2.1.x sends them.
start_fields() {
  case $1 in
    startup) echo '"source":"startup","model":"claude-opus"' ;;
    resume) echo '"source":"resume","context_tokens":1200,"seconds_since_last_response":30,"prompt_cache_likely_expired":false,"estimated_cache_write_usd":0.01' ;;
    compact) echo '"source":"compact","model":"claude-opus","prompt_id":"p1"' ;;
    *) echo "\"source\":\"$1\"" ;;
  esac
}
# The event's own fields, as Claude Code 2.1.x sends them.
event_fields() {
  case $1 in
    SessionStart) start_fields startup ;;
    UserPromptSubmit) echo '"prompt":"<msg from=\"brenn\"/>"' ;;
    PreToolUse) echo '"prompt_id":"p1","model":"claude-opus","effort":"high","tool_name":"Read","tool_input":{"file_path":"/tmp/claude-kiv-record/case/proj/README.md"}' ;;
    PostToolUse) echo '"tool_name":"Read","tool_input":{"file_path":"README.md"},"tool_response":{"ok":true}' ;;
    PostToolUseFailure) echo '"tool_name":"Bash","tool_input":{"command":"sleep 100"},"error":"interrupted","is_interrupt":true' ;;
    Stop) echo '"stop_hook_active":false' ;;
    StopFailure) echo '"error":"overloaded","error_type":"api_error"' ;;
    SessionEnd) echo '"reason":"prompt_input_exit"' ;;
    SubagentStart) echo '"agent_id":"agent-7","agent_type":"Explore"' ;;
    SubagentStop) echo '"agent_id":"agent-7","agent_type":"Explore","agent_transcript_path":"/tmp/claude-kiv-record/case/agent-7.jsonl"' ;;
    Notification) echo '"notification_type":"idle_prompt","message":"Claude is waiting for your input"' ;;
    PreCompact) echo '"trigger":"manual","custom_instructions":""' ;;
    *) echo '"future_field":1' ;;
  esac
}

# A perched session of tavo: its sid carrier, the transcript and a cursor before its last turn.
perched() {
  put "$H/.kiv-claude/state/session/tavo.sid" "$SID"
  mkdir -p "${TR%/*}"
  cp "$fixtures/turn-with-history.jsonl" "$TR"
  local at
  at=$(head -n 2 "$TR" | wc -c)
  put "$H/.kiv-claude/state/digest/tavo.pos" "v1 $at $TR"
  setenv KIV_ENDPOINT_ID=tavo QUOR_SESSION_ID=$SID
}
park() {   # park NAME FROM BODY
  put "$H/.kiv-claude/msgpark/tavo/$1" "<EVENT type=\"msg\" from=\"$2\">$3</EVENT>"
}
two_parked() {
  park 1700000000001-000000.park brenn "the build is green"
  park 1700000000002-000000.park corvi "review the frames contract"
}

EVENTS=(SessionStart UserPromptSubmit PreToolUse Stop SessionEnd SubagentStart SubagentStop
  PostToolUse PostToolUseFailure Notification StopFailure PreCompact FutureEvent)

# ---------------------------------------------------------------------------------------------
# The program's entry: version, help, unknown words, a stale registration.
for args in "" "version" "--version" "-V" "-h" "--help" "digset" "help" "SessionStart"; do
  new_case "entry-${args:-none}"
  run $args
done
new_case entry-bad-bytes; run $'\xff\xfe'
new_case entry-empty-word; run ""

# ---------------------------------------------------------------------------------------------
# Every hook event in five states.
for ev in "${EVENTS[@]}"; do
  # No endpoint: a plain Claude Code session.
  new_case "hook-$ev-no-endpoint"
  mkdir -p "${TR%/*}"; cp "$fixtures/turn-with-history.jsonl" "$TR"
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh"
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"
  run hook "$ev"

  # A perched session with an empty park.
  new_case "hook-$ev-perched-empty"
  perched; mkdir -p "$H/.kiv-claude/msgpark/tavo"
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh"
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"
  run hook "$ev"

  # A perched session with two parked messages and a commune passage in its transcript.
  new_case "hook-$ev-perched-parked"
  perched; two_parked
  cat "$fixtures/commune-wake.jsonl" >>"$TR"
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh"
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"
  run hook "$ev"

  # The core refuses every call.
  new_case "hook-$ev-core-refuses"
  perched; two_parked; core core-refuse
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh"
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"
  run hook "$ev"

  # No `kiv` on PATH.
  new_case "hook-$ev-no-core"
  perched; two_parked; path=$R/no-core
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh"
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"
  run hook "$ev"
done

# Broken payloads.
for ev in SessionStart UserPromptSubmit Stop Notification; do
  new_case "hook-$ev-not-json"; perched; stdin_text '{not json'; run hook "$ev"
done
new_case hook-PreToolUse-array-payload; perched; stdin_text '[1,2]'; run hook PreToolUse
new_case hook-Stop-empty-payload; perched; run hook Stop
new_case hook-SessionEnd-bad-utf8
perched; stdin_text $'{"session_id":"'"$SID"$'","reason":"a\xff\xc3"}'; run hook SessionEnd
new_case hook-no-event; stdin_text '{}'; run hook
new_case hook-psyche-turn-stands-down
perched; setenv KIV_PSYCHE_TURN=1
stdin_text "$(payload SubagentStart "$(event_fields SubagentStart)")"; run hook SubagentStart

# SessionStart's sources and registrations.
for src in startup resume clear compact; do
  new_case "hook-SessionStart-$src-rotation"
  perched; put "$H/.kiv-claude/state/session/tavo.sid" "$OLD"
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh" KIV_SESSION_NAME="tavo @ home (proj/)"
  stdin_text "$(payload SessionStart "$(start_fields "$src")")"
  run hook SessionStart
done
new_case hook-PreCompact-then-SessionStart-compact
perched; put "$H/.kiv-claude/state/session/tavo.sid" "$OLD"; two_parked
stdin_text "$(payload PreCompact '"trigger":"manual"')"; run hook PreCompact
stdin_text "$(payload SessionStart '"source":"compact"')"; run hook SessionStart
new_case hook-SessionStart-compact-record-in-transcript
perched; put "$H/.kiv-claude/state/session/tavo.sid" "$OLD"
printf '%s\n' '{"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto","preTokens":1}}' >>"$TR"
stdin_text "$(payload SessionStart '"source":"compact"')"; run hook SessionStart
new_case hook-SessionStart-clear-refused
perched; put "$H/.kiv-claude/state/session/tavo.sid" "$OLD"; core core-refuse
stdin_text "$(payload SessionStart '"source":"clear"')"; run hook SessionStart
new_case hook-SessionStart-empty-core
perched; core core-empty; stdin_text "$(payload SessionStart "$(start_fields startup)")"
run hook SessionStart

# UserPromptSubmit's kinds of prompt.
ups() {   # ups NAME PROMPT-JSON-STRING
  new_case "hook-UserPromptSubmit-$1"; perched; two_parked
  stdin_text "$(payload UserPromptSubmit "\"prompt\":$2")"
}
ups typed-prompt '"Please look at the failing test."'; run hook UserPromptSubmit
ups wake-stub '"<wake/>"'
put "$H/.kiv-claude/state/wake/tavo.directive" "wire the branch"; run hook UserPromptSubmit
ups skill-send '"/zaru:send brenn hello"'; run hook UserPromptSubmit
ups skill-role '"/zaru:role"'; run hook UserPromptSubmit
ups role-edit-submitted '"<zaru_role_edit>\nYou review.\n</zaru_role_edit>\n<zaru_desc_edit>\nReviewer.\n</zaru_desc_edit>"'
run hook UserPromptSubmit
ups unknown-skill '"/zaru:nosuch x"'; run hook UserPromptSubmit
ups update-frame-parked '"<msg from=\"kiv-update\"/>"'
park 1700000000003-000000.park kiv-update "kiv 1.5.0 is available"; run hook UserPromptSubmit
ups spill-over-cap '"<msg from=\"brenn\"/>"'
park 1700000000004-000000.park brenn "$(head -c 3000 /dev/zero | tr '\0' 'y')"
run hook UserPromptSubmit
ups damaged-park-file '"<msg from=\"brenn\"/>"'
put "$H/.kiv-claude/msgpark/tavo/1700000000005-000000.park" \
  '<EVENT type="msg" from="brenn">one</EVENT><EVENT type="msg" from="x">smuggled</EVENT>'
run hook UserPromptSubmit
new_case hook-UserPromptSubmit-joined-mid-flight
setenv KIV_ENDPOINT_ID=tavo
mkdir -p "${TR%/*}"; cp "$fixtures/turn-with-history.jsonl" "$TR"
stdin_text "$(payload UserPromptSubmit '"prompt":"hello"')"; run hook UserPromptSubmit
# A refused rotation, then the retries of the hooks after it.
new_case hook-rotation-refused-then-taken
perched; put "$H/.kiv-claude/state/session/tavo.sid" "$OLD"; core core-refuse
stdin_text "$(payload SessionStart '"source":"clear"')"; run hook SessionStart
stdin_text "$(payload PreToolUse "$(event_fields PreToolUse)")"; run hook PreToolUse
core core-rich
stdin_text "$(payload UserPromptSubmit '"prompt":"carry on"')"; run hook UserPromptSubmit
new_case hook-rotation-retry-at-Stop
perched; put "$H/.kiv-claude/state/rotation/tavo.pending" "v1 2 compact $SID"
stdin_text "$(payload Stop '"stop_hook_active":false')"; run hook Stop
new_case hook-rotation-gives-up
perched; core core-refuse; setenv CLAUDE_KIV_ROTATION_RETRY_S=0
put "$H/.kiv-claude/state/rotation/tavo.pending" "v1 4 clear $SID"
stdin_text "$(payload UserPromptSubmit '"prompt":"carry on"')"; run hook UserPromptSubmit
new_case hook-rotation-record-unreadable
perched; put "$H/.kiv-claude/state/rotation/tavo.pending" "1700000000000 clear $OLD"
stdin_text "$(payload UserPromptSubmit '"prompt":"carry on"')"; run hook UserPromptSubmit

# Every part a prompt's answer can show, at once: a wake stub with messages parked (a kiv-update
# frame among them), a rotation accepted at this prompt, the poll's frames and the now-signal.
ups every-part-wake '"<wake/>"'
put "$H/.kiv-claude/state/wake/tavo.park" "wire the branch"
put "$H/.kiv-claude/state/rotation/tavo.pending" "v1 2 compact $SID"
park 1700000000003-000000.park kiv-update "kiv 1.5.0 is available"; run hook UserPromptSubmit
# The parts a late session's /zaru:live adds: the bring-up notice, the late-activation notice,
# the skill and the roster, beside the parked messages, the poll and the now-signal.
POINTER_BYTES=(-e 's/ bytes="[0-9]+"/ bytes="<n>"/' -e 's/and\/or [0-9]+ message bytes/and\/or <n> message bytes/')
new_case hook-UserPromptSubmit-every-part-late-live; case_mask=("${POINTER_BYTES[@]}")
mkdir -p "${TR%/*}"; cp "$fixtures/turn-with-history.jsonl" "$TR"; two_parked
park 1700000000003-000000.park kiv-update "kiv 1.5.0 is available"
stdin_text "$(payload UserPromptSubmit '"prompt":"/zaru:live corvi"')"; run hook UserPromptSubmit
# The same prompt where the core knows no endpoint for the session: the keyword hint closes it.
new_case hook-UserPromptSubmit-every-part-no-endpoint; case_mask=("${POINTER_BYTES[@]}")
mkdir -p "${TR%/*}"; cp "$fixtures/turn-with-history.jsonl" "$TR"
sed '/"whoami"/d' "$inputs/core-rich.json" >"$REC/core-unbound.json"; script=$REC/core-unbound.json
stdin_text "$(payload UserPromptSubmit '"prompt":"/zaru:live corvi"')"; run hook UserPromptSubmit

# More parked messages than one drain takes: the answer says how many more wait.
many_parked() {   # many_parked COUNT
  local i
  mkdir -p "$H/.kiv-claude/msgpark/tavo"
  for ((i = 1; i <= $1; i++)); do
    printf '<EVENT type="msg" from="brenn">message %d</EVENT>' "$i" \
      >"$H/.kiv-claude/msgpark/tavo/$(printf '1700000%06d-000000.park' "$i")"
  done
}
new_case hook-UserPromptSubmit-park-remainder; perched; many_parked 1002
stdin_text "$(payload UserPromptSubmit '"prompt":"<msg from=\"brenn\"/>"')"; run hook UserPromptSubmit
new_case hook-PreToolUse-park-remainder; perched; many_parked 1002
stdin_text "$(payload PreToolUse "$(event_fields PreToolUse)")"; run hook PreToolUse

# A session's life: start, prompt, tool calls, a subagent, turn end, end.
new_case hook-session-life
setenv KIV_ENDPOINT_ID=tavo CLAUDE_ENV_FILE="$C/claude-env.sh"
mkdir -p "${TR%/*}"; head -n 2 "$fixtures/turn-with-history.jsonl" >"$TR"
for ev in SessionStart UserPromptSubmit PreToolUse SubagentStart PostToolUse SubagentStop; do
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"; run hook "$ev"
done
tail -n +3 "$fixtures/turn-with-history.jsonl" >>"$TR"
for ev in Stop Notification SessionEnd; do
  stdin_text "$(payload "$ev" "$(event_fields "$ev")")"; run hook "$ev"
done

# PreToolUse: 2.1.x and older payloads, nudges and skills.
ptu() {   # ptu NAME FIELDS
  new_case "hook-PreToolUse-$1"; perched; two_parked
  stdin_text "$(payload PreToolUse "$2")"
}
ptu older-host '"tool_name":"Read","tool_input":{"file_path":"x"}'; run hook PreToolUse
ptu agent-spawn '"prompt_id":"p1","model":"m","effort":"e","tool_name":"Agent","tool_input":{"prompt":"explore"}'
run hook PreToolUse
ptu long-bash '"prompt_id":"p1","model":"m","effort":"e","tool_name":"Bash","tool_input":{"command":"ctest -j8","timeout":600000}'
run hook PreToolUse
ptu skill-call '"prompt_id":"p1","model":"m","effort":"e","tool_name":"Skill","tool_input":{"skill":"zaru:send"}'
run hook PreToolUse
new_case hook-PreToolUse-skill-no-endpoint
stdin_text "$(payload PreToolUse '"tool_name":"Skill","tool_input":{"skill":"zaru:list-agents"}')"
run hook PreToolUse
# Every part a tool call's answer can show: an invoked skill (no nudge then) or an agent spawn
# (its nudge), each with a rotation accepted here, parked messages, the poll and the now-signal.
for tool in '"tool_name":"Skill","tool_input":{"skill":"zaru:send"}' \
  '"tool_name":"Agent","tool_input":{"prompt":"explore"}'; do
  name=${tool#*:\"}; name=${name%%\"*}
  ptu "every-part-$name" "\"prompt_id\":\"p1\",\"model\":\"m\",\"effort\":\"e\",$tool"
  put "$H/.kiv-claude/state/rotation/tavo.pending" "v1 2 compact $SID"
  run hook PreToolUse
done

# Stop: a commune passage written to the drop, a wake, the session-limit banner.
new_case hook-Stop-commune-wake
perched; cp "$fixtures/commune-wake.jsonl" "$TR"; put "$H/.kiv-claude/state/digest/tavo.pos" "v1 0 $TR"
stdin_text "$(payload Stop '"stop_hook_active":false')"; run hook Stop
new_case hook-Stop-first-sight-of-transcript
perched; rm "$H/.kiv-claude/state/digest/tavo.pos"
stdin_text "$(payload Stop '"stop_hook_active":false')"; run hook Stop
new_case hook-Stop-parked-asks-redrive
perched; two_parked; stdin_text "$(payload Stop '"stop_hook_active":false')"; run hook Stop
for f in session-limit-banner session-limit-mentioned; do
  new_case "hook-Notification-$f"
  perched; cp "$fixtures/$f.jsonl" "$TR"
  stdin_text "$(payload Notification "$(event_fields Notification)")"; run hook Notification
done
new_case hook-SubagentStop-mapped-worker
perched; put "$H/.kiv-claude/state/worker/agent-7.wid" "w-17"
stdin_text "$(payload SubagentStop "$(event_fields SubagentStop)")"; run hook SubagentStop
new_case hook-PostToolUse-commune-drop
perched; put "$P/.claude/tavo-commune.md" $'status done\n!!wake!! next step !!wake!!\n'
stdin_text "$(payload PostToolUse "$(event_fields PostToolUse)")"; run hook PostToolUse
new_case hook-trace-on
perched; setenv ZARU_HOOK_TRACE=1
stdin_text "$(payload Stop '"stop_hook_active":false')"; run hook Stop

# ---------------------------------------------------------------------------------------------
# translate: event lines as the core feeds them.
tl() {   # tl NAME LINES...
  new_case "translate-$1"; shift
  printf '%s\n' "$@" >"$REC/stdin"; stdin_src=$REC/stdin; stdin_what="lines: $*"
}
DIR='\"json\":'
tl examples "$(cat "$examples/translate-events.jsonl")"; run translate --id tavo
tl parking-delivery '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"brenn\">the build is green</EVENT>"}' \
  '{"type":"event","envelope":"<EVENT type=\"alarm\" from=\"kit\">line one\r\nline two</EVENT>"}'
run translate --id tavo
tl typed-in-full '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"tavo\" json=\"{&quot;full_inject&quot;:&quot;v1&quot;}\">typed <zaru_x> in \u001b full</EVENT>"}'
run translate --id tavo
tl directives \
  '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"tavo\" json=\"{&quot;wake_arm&quot;:&quot;v1&quot;,&quot;directive&quot;:&quot;go&quot;}\">checkpoint</EVENT>"}' \
  '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"self\" json=\"{&quot;rename&quot;:&quot;v1&quot;,&quot;name&quot;:&quot;x @ y&quot;,&quot;color&quot;:&quot;purple&quot;}\">checkpoint</EVENT>"}' \
  '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"tavo\" json=\"{&quot;wake_fire&quot;:&quot;v1&quot;}\">checkpoint</EVENT>"}' \
  '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"tavo\" json=\"{&quot;role_edit&quot;:&quot;v1&quot;,&quot;role&quot;:&quot;R&quot;,&quot;desc&quot;:&quot;D&quot;}\">checkpoint</EVENT>"}' \
  '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"brenn\" json=\"{&quot;wake_fire&quot;:&quot;v1&quot;}\">not mine</EVENT>"}'
run translate --id tavo
tl init-names-endpoint '{"type":"init","endpoint_id":"Bob"}' \
  '{"type":"event","envelope":"<EVENT type=\"msg\" from=\"brenn\">to Bob</EVENT>"}'
run translate
tl bad-lines 'not json' '' '{"type":"event"}' '[1]' '{"type":"future"}'
run translate --id tavo
new_case translate-unknown-arg; run translate --bogus
new_case translate-missing-value; run translate --id

# ---------------------------------------------------------------------------------------------
# digest and history over the fixture transcripts.
dg() {   # dg NAME FIXTURE [ARGS...]
  new_case "$1"; local fx=$2; shift 2
  mkdir -p "${TR%/*}"; cp "$fixtures/$fx" "$TR"
  run "$@"
}
for fx in digest/mixed-session.jsonl turn-with-history.jsonl commune-wake.jsonl not-utf8.jsonl \
  session-limit-banner.jsonl next-turn.jsonl; do
  name=${fx##*/}; name=${name%.jsonl}
  dg "digest-$name" "$fx" digest --session "$SID"
done
dg digest-from-in turn-with-history.jsonl digest --session "$SID" --in "$TR"
# Deliveries that spilled, read back: a prompt's and a tool call's over-cap answers go into the
# transcript as Claude Code records them, and digest follows their pointers into the spill files.
json_string() {   # the text as a JSON string
  local s=$1
  s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//$'\n'/\\n}; s=${s//$'\r'/\\r}; s=${s//$'\t'/\\t}
  printf '"%s"' "$s"
}
# The newest spill file renamed with a fixed pid part, and the last answer pointing there: the
# transcript that keeps the answer must not vary in length with the hook's pid.
steady_spill() {
  local f old="" new out
  for f in "$H"/.claude/zaru-drain-*.txt; do case $f in *-1.txt) ;; *) old=$f ;; esac; done
  new=${old%-*}-1.txt
  mv "$old" "$new"
  out=$(cat "$REC/stdout")
  printf '%s' "${out//"$old"/"$new"}" >"$REC/stdout"
}
new_case digest-spilled-deliveries; perched; two_parked
park 1700000000004-000000.park brenn "$(head -c 3000 /dev/zero | tr '\0' 'y')"
printf '%s\n' '{"type":"user","timestamp":"t1","message":{"role":"user","content":"<msg from=\"brenn\"/>"}}' >>"$TR"
stdin_text "$(payload UserPromptSubmit '"prompt":"<msg from=\"brenn\"/>"')"; run hook UserPromptSubmit; steady_spill
printf '{"type":"attachment","timestamp":"t2","attachment":{"type":"hook_success","hookName":"UserPromptSubmit","content":%s}}\n' \
  "$(json_string "$(cat "$REC/stdout")")" >>"$TR"
park 1700000000005-000000.park corvi "$(head -c 3000 /dev/zero | tr '\0' 'z')"
stdin_text "$(payload PreToolUse "$(event_fields PreToolUse)")"; run hook PreToolUse; steady_spill
printf '{"type":"attachment","timestamp":"t3","attachment":{"type":"hook_success","hookName":"PreToolUse","stdout":%s}}\n' \
  "$(json_string "$(cat "$REC/stdout")")" >>"$TR"
stdin_src=/dev/null; stdin_what="(none)"; run digest --session "$SID"
dg digest-config-dir next-turn.jsonl digest --session "$SID" --config-dir "$H/.claude"
dg digest-missing turn-with-history.jsonl digest --session nosuch-session
dg digest-bad-id turn-with-history.jsonl digest --session ../x
new_case digest-no-flags; run digest
for fx in digest/mixed-session.jsonl not-utf8.jsonl; do
  name=${fx##*/}; name=${name%.jsonl}
  dg "history-$name" "$fx" history --session "$SID"
done
dg history-missing turn-with-history.jsonl history --session nosuch-session
dg history-bad-id turn-with-history.jsonl history --session 'a b'
new_case history-no-flags; run history
new_case history-unknown-flag; run history --session "$SID" --bogus

# ---------------------------------------------------------------------------------------------
# launch, psyche, echo-commune and post-update against the stand-in `claude`.
new_case launch-plain; core claude; run launch --id tavo --node home
new_case launch-resume; core claude
put "$H/.claude.json" '{"projects":{"/tmp/claude-kiv-record/case/proj":{"hasTrustDialogAccepted":true}},"other":1}'
run launch --id tavo --node home --resume "$SID"
new_case launch-account-missing; core claude; run launch --id tavo --account work
new_case launch-cli-path; core claude; run launch --id tavo --cli "$R/claude-only/claude"
new_case launch-no-claude; path=$R/no-core; run launch --id tavo
new_case launch-broken-store; core claude; put "$H/.claude.json" '[not an object'
run launch --id tavo
new_case launch-no-id; run launch
new_case launch-claude-fails; core claude-fail; run launch --id tavo

psy() {   # psy NAME MIND EVENT [SCRIPT]
  new_case "psyche-$1"; core "${4:-claude}"
  mkdir -p "$C/minds/corvi-psyche"; put "$C/minds/corvi-psyche/psyche-context.txt" "$2"
  stdin_text "$3"
}
PSY=(psyche --id corvi-psyche --session-id S --psyche-context-file "$C/minds/corvi-psyche/psyche-context.txt")
psy first-turn "You are corvi's psyche." '<EVENT type="msg" from="brenn">hi</EVENT>'; run "${PSY[@]}"
psy resumed "" '<EVENT type="msg" from="brenn">again</EVENT>'; run "${PSY[@]}"
psy blank-ack "" ""; run "${PSY[@]}"
psy gone-session "" 'event' claude-fail; run "${PSY[@]}"
psy spend-limit "mind" 'event' claude-fail; run "${PSY[@]}"
psy no-claude "mind" 'event'; path=$R/no-core; run "${PSY[@]}"
psy missing-mind "mind" 'event'; run psyche --id corvi-psyche --session-id S --psyche-context-file "$C/nosuch.txt"
new_case psyche-bad-args; run psyche --id x

new_case echo-commune-stdin; core claude; stdin_file "$fixtures/echo-commune-tail.jsonl"
run echo-commune --id corvi --session-id "$SID"
new_case echo-commune-found-transcript; core claude
mkdir -p "${TR%/*}"; cp "$fixtures/turn-with-history.jsonl" "$TR"
run echo-commune --id corvi --session-id "$SID"
new_case echo-commune-none-found; core claude; run echo-commune --id corvi --session-id "$SID"
new_case echo-commune-summarizer-fails; core claude-fail; stdin_file "$fixtures/echo-commune-tail.jsonl"
run echo-commune --id corvi --session-id "$SID"
new_case echo-commune-bad-args; run echo-commune --session-id "$SID"

MKT=$H/.claude/plugins
new_case post-update-install; core claude; stdin_text '{"adapter_applied":true,"adapter_name":"claude-kiv","version":"0.8.0"}'
run post-update
new_case post-update-update; core claude
put "$MKT/known_marketplaces.json" '{"dorvek":{"source":{"source":"github","repo":"Quillmoor/dorvek"}}}'
put "$MKT/installed_plugins.json" '{"version":2,"plugins":{"zaru@dorvek":[{"scope":"user","version":"0.1.8"}]}}'
run post-update
new_case post-update-step-fails; core claude-fail; stdin_text '{"adapter_applied":false}'; run post-update
new_case post-update-no-claude; path=$R/no-core; run post-update
new_case post-update-bad-context; core claude; stdin_text '[1]'; run post-update
new_case post-update-bad-flag; run post-update --bogus

# ---------------------------------------------------------------------------------------------
# alt init.
new_case alt-init-fresh
put "$H/.claude/settings.json" '{"theme":"dark"}'
put "$H/.claude.json" '{"projects":{"/p":{"hasTrustDialogAccepted":true,"x":1}},"oauth":"secret"}'
mkdir -p "$H/.claude/skills"
run alt init work
new_case alt-init-twice
put "$H/.claude/settings.json" '{"theme":"dark"}'; put "$H/.claude.json" '{"projects":{}}'
run alt init work; run alt init work
new_case alt-init-in-the-way; put "$H/.claude.json" '{"projects":{}}'
put "$H/.claude-kiv/accounts/work/projects" "a file"; run alt init work
new_case alt-init-bad-name; run alt init '../x'
new_case alt-no-word; run alt
new_case alt-unknown; run alt list

# ---------------------------------------------------------------------------------------------
# A host before 2.1 (2.0.x, 1.0.x): its hooks' environment names no session, and its SessionStart
# payload carries only the common fields and the source. Nothing parked: a bind with messages
# parked there leaves a wait running behind the hook, which would outlive the case.
for src in startup resume clear; do
  new_case "hook-SessionStart-$src-older-host"
  perched; older_host; put "$H/.kiv-claude/state/session/tavo.sid" "$OLD"
  setenv CLAUDE_ENV_FILE="$C/claude-env.sh" KIV_SESSION_NAME="tavo @ home (proj/)"
  stdin_text "$(payload SessionStart "\"source\":\"$src\"")"
  run hook SessionStart
  stdin_text "$(payload Stop "$(event_fields Stop)")"; run hook Stop
done

count=$(find "$out" -mindepth 1 -maxdepth 1 -type d | wc -l)
echo "recorded $count cases into $out"
