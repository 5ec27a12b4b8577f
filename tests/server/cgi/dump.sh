#!/bin/sh
# Answers with its arguments, each ended by NUL, a line "==", then its
# environment, each entry ended by NUL.
printf 'Content-Type: text/plain\r\n\r\n'
for arg in "$@"; do printf '%s\0' "$arg"; done
printf '\n==\n'
env -0
