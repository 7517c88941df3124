# bash completion for quorix: commands, their options, and value names for
# get and set (from 'quorix values', read once per shell); and for
# quorix-sim: its options, its kinds, profiles and load cells.
#
# Installed as /usr/share/bash-completion/completions/quorix, and under the
# name quorix-sim too (bash-completion loads a file by the command's name);
# to try it from a source tree: source tools/completion/quorix.bash

_quorix_value_names=

# The ready-made boxes a program's --help lists after "a ready-made box: "
# (quorix --simulate=, quorix-sim --profile): read from the program itself,
# so that a profile the simulator gains completes without an edit here.
_quorix_profiles()
{
    "$1" --help 2>/dev/null | sed -n 's/.*a ready-made box: //p' | tr -d ','
}

_quorix_complete()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    local commands="list info cards values get set monitor heat stop record move jog halt vacuum
        humidity pump cooling tensile shear crx plunger calorimetry help"
    # One space between the words, so that " $commands " finds each of them.
    commands=$(echo $commands)
    local connection="--port --usb --simulate --card --sim-speed --verbose -v --log-file --json
        --help"

    # The command, and how many operands follow it so far.
    local command= operands=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $command ]]; then
            case " $commands " in
            *" $word "*) command=$word ;;
            esac
        elif [[ $word != -* ]]; then
            case ${COMP_WORDS[i - 1]} in
            --port | --log-file | --card | --sim-speed | --index | --interval | --count | \
                --limit | --rate | --timeout | --tolerance | --seconds | --every | --velocity | \
                --setpoint | --mode | --distance | --min-extent | --max-extent | --cycles | \
                --direction | --force | --gap | --frequency | --strain | --until-state | \
                --settings | --to) ;;
            *) ((operands++)) ;;
            esac
        fi
    done

    # "--simulate=va": bash splits the word at '='.
    if [[ $prev == = && $COMP_CWORD -ge 2 && ${COMP_WORDS[COMP_CWORD - 2]} == --simulate ]]; then
        COMPREPLY=($(compgen -W "standard crx170 plunger $(_quorix_profiles "${COMP_WORDS[0]}")
            peltier gradient dsc vacuum pressure motordriven tensiletest hss
            temperaturecontrolled correlativemicroscopy temperaturecontrolledvacuum tensiletestv2
            dscv2 freezedryingvialsystem" -- "$cur"))
        return
    fi

    case $prev in
    --port)
        COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))
        return
        ;;
    --log-file)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --sim-speed | --index | --interval | --count | --limit | --rate | --timeout | \
        --tolerance | --seconds | --every | --velocity | --setpoint | --distance | \
        --min-extent | --max-extent | --cycles | --force | --gap | --frequency | --strain | \
        --until-state | --settings | --to)
        return # a number
        ;;
    --mode)
        case $command in
        tensile) COMPREPLY=($(compgen -W "velocity step cycle force relax stop" -- "$cur")) ;;
        shear) COMPREPLY=($(compgen -W "steady strain oscillation gap" -- "$cur")) ;;
        esac
        return
        ;;
    --direction)
        [[ $command == tensile ]] && COMPREPLY=($(compgen -W "open close" -- "$cur"))
        return
        ;;
    --card)
        COMPREPLY=($(compgen -W "1= 2= 3= 4=" -- "$cur"))
        compopt -o nospace 2>/dev/null
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        local options=$connection
        case $command in
        "") options="$options --version" ;;
        list) options="$options --pumps" ;;
        get) options="$options --index" ;;
        monitor) options="$options --interval --count --csv --limit --rate" ;;
        heat) options="$options --limit --rate --wait --timeout --tolerance" ;;
        record) options="$options --seconds --every" ;;
        move | jog) options="$options --velocity --wait --timeout --tolerance" ;;
        vacuum) options="$options --setpoint --wait --timeout --tolerance" ;;
        humidity) options="$options --wait --timeout --tolerance" ;;
        tensile) options="$options --mode --velocity --distance --min-extent --max-extent
            --cycles --direction --force --interval --timeout" ;;
        shear) options="$options --mode --gap --rate --frequency --strain --direction
            --velocity --wait --timeout" ;;
        crx) options="$options --until-state --timeout" ;;
        calorimetry) options="$options --settings --to --rate --timeout" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
    "")
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        ;;
    get | set)
        # set takes a name, then the new value.
        [[ $command == set && $operands -gt 0 ]] && return
        if [[ -z $_quorix_value_names ]]; then
            # The catalogue alone: no connection, whatever QUORIX_PORT says.
            _quorix_value_names=$(QUORIX_PORT= "${COMP_WORDS[0]}" values 2>/dev/null |
                while read -r number name rest; do
                    [[ $number =~ ^[0-9]+$ ]] && printf '%s ' "$name"
                done)
        fi
        COMPREPLY=($(compgen -W "$_quorix_value_names" -- "$cur"))
        ;;
    record)
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    move | jog | halt)
        # The axis, then a number.
        ((operands > 0)) && return
        local axes="x y z valve"
        [[ $command == halt ]] && axes="$axes tensile"
        COMPREPLY=($(compgen -W "$axes" -- "$cur"))
        ;;
    *)
        # The first operand of the other commands: their action.
        ((operands > 0)) && return
        local actions=
        case $command in
        vacuum | cooling) actions="start stop" ;;
        humidity) actions="set-point start stop wait" ;;
        pump) actions="auto manual speed" ;;
        tensile) actions="set run stop home zero" ;;
        shear) actions="show set check apply start stop jog reference calibrate" ;;
        crx) actions="state led switch" ;;
        plunger) actions="start stop script show" ;;
        calorimetry) actions="gain modulation record" ;;
        help) actions=$commands ;;
        esac
        COMPREPLY=($(compgen -W "$actions" -- "$cur"))
        ;;
    esac
}

complete -F _quorix_complete quorix

# quorix-sim: its options, and the values of those that take a name.
_quorix_sim_complete()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    case $prev in
    -k | --kind)
        COMPREPLY=($(compgen -W "standard crx170 plunger" -- "$cur"))
        return
        ;;
    --profile)
        COMPREPLY=($(compgen -W "$(_quorix_profiles "${COMP_WORDS[0]}")" -- "$cur"))
        return
        ;;
    --load-cell)
        COMPREPLY=($(compgen -W "20200 20201 20202 20203 20204" -- "$cur"))
        return
        ;;
    --card)
        COMPREPLY=($(compgen -W "1= 2= 3= 4=" -- "$cur"))
        compopt -o nospace 2>/dev/null
        return
        ;;
    -l | --link)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    -g | --stage-group | -c | --cards | --mute-card | --stall-motor | -b | --bus | -s | \
        --serial | --firmware | --sim-speed)
        return # a value of the user's
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--kind --profile --stage-group --cards --card --mute-card
            --stall-motor --controller-error --bus --serial --firmware --load-cell --link --sim-speed
            --no-handshake --verbose --exit-with-stdin --version --help" -- "$cur"))
    fi
}

complete -F _quorix_sim_complete quorix-sim
