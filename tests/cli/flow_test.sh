#!/usr/bin/env bash
# The whole flow through talwick-blogger and the shipped library against the
# API emulator, with its refusals. Runs inside scripts/with-emulator.
#
# Usage: flow_test.sh PATH_TO_TALWICK_BLOGGER
set -uo pipefail
cli=$1
: "${EMULATOR_DIR:?run this through scripts/with-emulator}"
export XDG_CONFIG_HOME=$EMULATOR_DIR/config
read -r code reused_code spare_code <<<"$EMULATOR_CODES"
token_file=$XDG_CONFIG_HOME/talwick-blogger/tokens.json
failures=0
out=$EMULATOR_DIR/out
err=$EMULATOR_DIR/err

fail() {
  echo "FAIL: $*"
  echo "--- stdout:"; cat "$out"
  echo "--- stderr:"; cat "$err"
  failures=$((failures + 1))
}

# run EXPECTED_EXIT_STATUS EXPECTED_STATUS_LINE_OR_- ARGUMENT...
run() {
  local expected_exit=$1 expected_line=$2
  shift 2
  local status=0
  "$cli" "$@" >"$out" 2>"$err" </dev/null || status=$?
  if [ "$status" -ne "$expected_exit" ]; then
    fail "talwick-blogger $* exited $status, expected $expected_exit"
  elif [ "$expected_line" != "-" ] && [ "$(head -n 1 "$out")" != "$expected_line" ]; then
    fail "talwick-blogger $*: first line is not \"$expected_line\""
  fi
}

expect_in() {  # FILE TEXT
  grep -qF -- "$2" "$1" || fail "\"$2\" missing from $(basename "$1")"
}

json_member() {  # FILE NAME: the string value of a top-level member
  sed -n "s/^ *\"$2\": \"\(.*\)\",\{0,1\}\$/\1/p" "$1" | head -n 1
}

requests_logged() { grep -c ' -> ' "$EMULATOR_LOG"; }

# --- every subcommand documents itself
for command in token refresh post delete; do
  run 0 - "$command" --help
  expect_in "$out" "Usage: talwick-blogger $command"
done

# --- nothing sent without a secret
run 2 - token --code "$code" --client-secret-file /nonexistent
(unset TALWICK_CLIENT_SECRET; "$cli" token --code "$code" >"$out" 2>"$err")
[ $? -eq 2 ] || fail "token without a client secret must exit 2"
expect_in "$err" "no client secret"

# --- a refused client secret: 401, nothing stored
echo "not-the-secret" >"$EMULATOR_DIR/wrong-secret"
run 6 "HTTP/1.1 401 Unauthorized" token --code "$code" --client-secret-file "$EMULATOR_DIR/wrong-secret"
expect_in "$out" '"error": "invalid_client"'
expect_in "$err" "the server answered HTTP/1.1 401 Unauthorized: invalid_client"
[ ! -e "$token_file" ] || fail "a refused token request left a token file"

# --- the code exchange, with the secret on standard input
status=0
"$cli" token --code "$code" --client-secret-stdin <<<"$TALWICK_CLIENT_SECRET" >"$out" 2>"$err" ||
  status=$?
[ "$status" -eq 0 ] || fail "token exited $status"
[ "$(head -n 1 "$out")" = "HTTP/1.1 200 OK" ] || fail "token: no 200"
expect_in "$out" '"access_token": "(hidden)"'
expect_in "$out" '"refresh_token": "(hidden)"'
[ "$(stat -c %a "$token_file")" = 600 ] || fail "token file mode $(stat -c %a "$token_file")"
[ "$(stat -c %a "$(dirname "$token_file")")" = 700 ] || fail "token directory is not 0700"
access=$(json_member "$token_file" access_token)
refresh=$(json_member "$token_file" refresh_token)
[ -n "$access" ] && [ -n "$refresh" ] || fail "the token file lacks the tokens"

# --- the same code again: 400 invalid_grant
run 6 "HTTP/1.1 400 Bad Request" token --code "$code"
expect_in "$out" '"error": "invalid_grant"'

# --- a token file that cannot be written: a local failure, after the reply
run 1 "HTTP/1.1 200 OK" --token-file "$EMULATOR_DIR/wrong-secret/tokens.json" token --code "$spare_code"
expect_in "$err" "Not a directory"

# --- refresh: a new access token, the refresh token kept
run 0 "HTTP/1.1 200 OK" refresh
new_access=$(json_member "$token_file" access_token)
[ -n "$new_access" ] && [ "$new_access" != "$access" ] || fail "refresh did not store a new access token"
[ "$(json_member "$token_file" refresh_token)" = "$refresh" ] || fail "refresh lost the refresh token"
echo "1//never-issued" >"$EMULATOR_DIR/unknown-refresh"
run 6 "HTTP/1.1 400 Bad Request" refresh --refresh-token-file "$EMULATOR_DIR/unknown-refresh"
expect_in "$err" "invalid_grant: Token has been expired or revoked."

# --- a post whose texts need escaping arrives as typed
title='A "quoted" title with a back\slash'
content=$(printf 'Line one\nLine two\twith a tab, \001 a control, Grüße, Καλημέρα, 你好, 😀')
run 0 "HTTP/1.1 200 OK" post --blog "$EMULATOR_BLOG" --title "$title" --content "$content"
expect_in "$out" '"title": "A \"quoted\" title with a back\\slash"'
expect_in "$out" '"content": "Line one\nLine two\twith a tab, \u0001 a control, Grüße, Καλημέρα, 你好, 😀"'
post_id=$(sed -n 's/^published post \([0-9]*\) at .*/\1/p' "$out")
[ -n "$post_id" ] || fail "post printed no post id"

# --- content from a file, to a blog that does not exist: 404
printf '<p>from a file</p>\n' >"$EMULATOR_DIR/content.html"
run 6 "HTTP/1.1 404 Not Found" post --blog 42 --title t --content-file "$EMULATOR_DIR/content.html"
expect_in "$err" "Blog not found"

# --- a token the service never issued: 401, for both post schemes
run 6 "HTTP/1.1 401 Unauthorized" post --blog "$EMULATOR_BLOG" --title t --content c \
  --access-token-file "$EMULATOR_DIR/unknown-refresh"
TALWICK_ACCESS_TOKEN=ya29.never-issued run 6 "HTTP/1.1 401 Unauthorized" \
  delete --blog "$EMULATOR_BLOG" --post "$post_id"

# --- text too long: refused with its limit before anything is sent
before=$(requests_logged)
run 2 - post --blog "$EMULATOR_BLOG" --title t --content "$(printf '你%.0s' $(seq 200))"
expect_in "$err" "at most 905 bytes"
run 2 - post --blog "$EMULATOR_BLOG" --title 'bad UTF-8 '$'\xe9' --content c
expect_in "$err" "not valid UTF-8"
run 2 - delete --blog "$EMULATOR_BLOG" --post "1/2"
[ "$(requests_logged)" -eq "$before" ] || fail "a refused input reached the emulator"

# --- the library's own refusal (23) and a response file it cannot open (24)
run 3 - token --code "$(printf 'x%.0s' $(seq 600))"
expect_in "$err" "result 23"
run 4 - --response-file /nonexistent/reply post --blog "$EMULATOR_BLOG" --title t --content c
expect_in "$err" "result 24"
run 4 - delete --blog "$EMULATOR_BLOG" --post 1 --response-file /nonexistent/reply  # after it too
expect_in "$err" "result 24"
[ "$(requests_logged)" -eq "$before" ] || fail "a refused call reached the emulator"

# --- delete, then delete again: 204, then 404
run 0 "HTTP/1.1 204 No Content" delete --blog "$EMULATOR_BLOG" --post "$post_id"
run 6 "HTTP/1.1 404 Not Found" delete --blog "$EMULATOR_BLOG" --post "$post_id"

# --- the raw reply kept on request
run 0 "HTTP/1.1 200 OK" --response-file "$EMULATOR_DIR/raw" post --blog "$EMULATOR_BLOG" \
  --title kept --content raw
head -n 1 "$EMULATOR_DIR/raw" | grep -q '^HTTP/1.1 200 OK' || fail "the raw reply was not kept"

# --- a post whose output (its id) is lost is no success
status=0
"$cli" post --blog "$EMULATOR_BLOG" --title lost --content output >/dev/full 2>"$err" || status=$?
[ "$status" -eq 1 ] || fail "post with its output lost exited $status, expected 1"
expect_in "$err" "cannot write to standard output"

# --- the connection stays open after a reply: two requests, two replies
missing='DELETE /blogger/v3/blogs/1/posts/2 HTTP/1.1\nHost: www.googleapis.com\nAccept: */*\n\n\n'
(printf "$missing"; sleep 1; printf "$missing"; sleep 2) |
  timeout 10 openssl s_client -quiet -no_ign_eof -connect www.googleapis.com:443 \
    -servername www.googleapis.com -verify_return_error -verify_hostname www.googleapis.com \
    >"$out" 2>"$err"
[ "$(grep -c '^HTTP/1.1 401 Unauthorized' "$out")" -eq 2 ] ||
  fail "two requests on one connection did not get two replies"

# --- what the emulator saw: bare LF framing only, no secret in its log
grep ' -> ' "$EMULATOR_LOG" | grep -v '(line ends LF)' && fail "a request was not framed with bare LF"
for secret in "$TALWICK_CLIENT_SECRET" "$code" "$access" "$new_access" "$refresh"; do
  if grep -qF -- "$secret" "$EMULATOR_LOG"; then fail "the emulator log holds a secret"; fi
done
statuses=$(sed -n 's/.* -> \([0-9]*\) .*/\1/p' "$EMULATOR_LOG" | paste -sd' ')
[ "$statuses" = "401 200 400 200 200 400 200 404 401 401 204 404 200 200 401 401" ] ||
  fail "the emulator answered: $statuses"

# --- no reply at all once the emulator is gone
kill "$EMULATOR_PID"
while kill -0 "$EMULATOR_PID" 2>/dev/null; do sleep 0.05; done
run 5 - post --blog "$EMULATOR_BLOG" --title t --content c
expect_in "$err" "no reply arrived"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "flow: all checks passed"
