# How the tools' scripts answer --help and an option they do not take, as
# the programs do: --help or -h prints the usage (the script's opening
# comment) on standard output and ends with status 0; an unknown option
# names it and prints the usage on standard error and ends with status 2.
# Sourced before the script changes directory:
#   source "$(dirname "$0")/usage/usage.bash"
#   tvr_answer_usage "--opt1 --opt2" "$@"     (the options the script takes)

# The opening comment: the lines after the #! line up to the first line
# that is not a comment, without their "# ".
tvr_usage() {
  sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
}

tvr_answer_usage() {
  local accepted=" $1 " arg
  shift
  for arg in "$@"; do
    case "$arg" in
      --help | -h) tvr_usage; exit 0 ;;
      --) return 0 ;;
      - | -[0-9]*) ;;
      -*)
        if [[ "$accepted" != *" ${arg%%=*} "* ]]; then
          echo "$(basename "$0"): unknown option \"$arg\"" >&2
          tvr_usage >&2
          exit 2
        fi ;;
    esac
  done
}
