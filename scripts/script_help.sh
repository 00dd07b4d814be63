# Sourced first by the scripts that take --help: `--help` or `-h` as the
# first argument prints the script's opening comment, which is its usage,
# and ends the script before it installs or builds anything.
if [[ ${1:-} == --help || ${1:-} == -h ]]; then
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
  exit 0
fi
