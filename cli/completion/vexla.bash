# Bash completion for the register program vexla.
_vexla() {
  local cur prev command="" sub="" i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="receipt cash pay-in pay-out turnover shift-report last-receipt header feed config doctor service journal demo"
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
    --settings | --pdf) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --dir | --png) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --register | --shift | --id | --rates | --from) return ;;
  esac
  case $command in
    "") COMPREPLY=($(compgen -W "$commands $globals" -- "$cur")) ;;
    receipt)
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--rates --from --no-date $globals" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    cash) COMPREPLY=($(compgen -W "--print $globals" -- "$cur")) ;;
    pay-in | pay-out) COMPREPLY=($(compgen -W "--no-slip $globals" -- "$cur")) ;;
    header) COMPREPLY=($(compgen -W "--clear $globals" -- "$cur")) ;;
    demo) COMPREPLY=($(compgen -W "--dir --pdf --png $globals" -- "$cur")) ;;
    journal)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "list show copy export verify day" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "--from --to --first --last --kind --format $globals" -- "$cur"))
      fi
      ;;
    service)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "status" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$globals" -- "$cur"))
      fi
      ;;
    config)
      case $sub in
        "") COMPREPLY=($(compgen -W "printer width prices rates feed show" -- "$cur")) ;;
        prices) COMPREPLY=($(compgen -W "gross net" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "$globals" -- "$cur")) ;;
      esac
      ;;
    *) COMPREPLY=($(compgen -W "$globals" -- "$cur")) ;;
  esac
}
complete -F _vexla vexla
