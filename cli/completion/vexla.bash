# Bash completion for the register program vexla.

# Files (-f) or folders (-d) as readline completes file names: a folder gets its "/" and no
# space, and a name with blanks stays one word.
_vexla_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen "$1" -- "$cur")
}

# The words of a list that begin with the word being completed.
_vexla_words() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
}

_vexla() {
  local cur prev command="" sub="" i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="receipt cash pay-in pay-out turnover shift-report last-receipt header feed config drawer doctor service journal demo"
  local globals="--settings --register --shift --id --json --quiet --help --version"
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --settings | --register | --shift | --id) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${COMP_WORDS[i]}
        elif [[ ($command == config || $command == service || $command == journal) && -z $sub ]]; then
          sub=${COMP_WORDS[i]}
        fi
        ;;
    esac
  done
  case $prev in
    --settings | --pdf) _vexla_files -f; return ;;
    --dir | --png) _vexla_files -d; return ;;
    --register | --shift | --id | --rates | --from) return ;;
  esac
  case $command in
    "") _vexla_words "$commands $globals" ;;
    receipt)
      if [[ $cur == -* ]]; then
        _vexla_words "--rates --from --no-date $globals"
      else
        _vexla_files -f
      fi
      ;;
    cash) _vexla_words "--print $globals" ;;
    pay-in | pay-out) _vexla_words "--no-slip $globals" ;;
    header) _vexla_words "--clear $globals" ;;
    demo) _vexla_words "--dir --pdf --png $globals" ;;
    journal)
      if [[ -z $sub ]]; then
        _vexla_words "list show copy export verify day"
      else
        _vexla_words "--from --to --first --last --kind --format $globals"
      fi
      ;;
    service)
      if [[ -z $sub ]]; then
        _vexla_words "status"
      else
        _vexla_words "$globals"
      fi
      ;;
    config)
      case $sub in
        "") _vexla_words "printer width prices rates feed drawer display show convert" ;;
        prices) _vexla_words "gross net" ;;
        *) _vexla_words "$globals" ;;
      esac
      ;;
    *) _vexla_words "$globals" ;;
  esac
}
complete -F _vexla vexla
