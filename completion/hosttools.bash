# hosttools.bash: bash completion of hullmix, picmove and opslabel: their options, the values of those that
# take one, and directories for the game directory (only directories after "--").
#
# What a program takes is read from its own --help each time, so that an option a program gains is offered
# with no change here. Its option block has one line per option, "  -n, --dry-run  help" or
# "      --help  help", the value's name after a blank ("--suffix SUFFIX") or in brackets after "="
# ("--backup[=CONTROL]"); further lines of a help text are indented deeper. A value named FILE completes
# to file names, one named DIR or DIRECTORY to directories; a bracketed value to the words the program
# lists when it refuses one ("Valid arguments are:", then lines "  - 'none', 'off'"); a list of pairs,
# "SLOT=RACE,...", pair by pair: each side to the numbers its help text gives it ("SLOT (1 to 11)") and
# to the names of the help's table that is named after it ("Races, by the number typed for them:", rows of
# "  1 Fed       5 Privateer"), in any letter case; a key given already is not offered again. Any other
# value completes to nothing.
#
# Bash splits the line at the characters of COMP_WORDBREAKS, "=" among them by default, and completes only
# the part after the last one ("" after "--backup=", "n" after "--backup=n"). The words are therefore
# joined again from COMP_WORDS and the line, as the program will get them, and each choice is cut to the
# part that replaces the text bash completes; the same holds with "=" taken out of COMP_WORDBREAKS, with
# bash-completion loaded or without it.
#
# bash-completion loads it by the name of the program being completed, and it sets the completion of all
# three; it can also be sourced.

# Reads the --help of program $1 into _hosttools_kind (by option name, the kind of value it takes: "" none,
# " NAME" one in the next word or after "=", "[=NAME]" one only after "="), _hosttools_long (by short
# option, its long name), _hosttools_help (by option name, its help text on one line) and _hosttools_table
# (by the first word of a heading, the "NUMBER NAME" rows of its table, one a line).
_hosttools_read_help() {
  local line part="" option="" kind table=""
  local short_row='^  (-[^- ]), (--[^ []*)(\[=[^] ]+\]| [^ ]+)?( +(.*))?$'
  local long_row='^      (--[^ []*)(\[=[^] ]+\]| [^ ]+)?( +(.*))?$'
  local table_row='^ +([0-9]+) ([^ ]+( [^ ]+)*)(.*)$'
  while IFS= read -r line; do
    if [[ -z $line ]]; then
      part=""
    elif [[ $line == "Options:" ]]; then
      part=options
    elif [[ $line == [A-Z]*: ]]; then
      part=table table=${line%%[!A-Za-z]*}
    elif [[ $part == options && $line =~ $short_row ]]; then
      kind=${BASH_REMATCH[3]} option=${BASH_REMATCH[2]}
      _hosttools_kind[${BASH_REMATCH[1]}]=$kind
      _hosttools_kind[$option]=$kind
      _hosttools_long[${BASH_REMATCH[1]}]=$option
      _hosttools_help[$option]=${BASH_REMATCH[5]}
    elif [[ $part == options && $line =~ $long_row ]]; then
      option=${BASH_REMATCH[1]}
      _hosttools_kind[$option]=${BASH_REMATCH[2]}
      _hosttools_help[$option]=${BASH_REMATCH[4]}
    elif [[ $part == options && -n $option && $line =~ ^\ {7,}(.*)$ ]]; then
      _hosttools_help[$option]+=" ${BASH_REMATCH[1]}"
    elif [[ $part == table ]]; then
      while [[ $line =~ $table_row ]]; do
        _hosttools_table[$table]+="${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"$'\n'
        line=${BASH_REMATCH[4]}
      done
    fi
  done < <(command -- "$1" --help 2>/dev/null </dev/null)
}

# Sets _hosttools_args to the words of the command line up to the cursor, as typed: the command, then its
# arguments, the last one the word being completed. Pieces that bash split at a character of
# COMP_WORDBREAKS with no blank between them ("--backup", "=", "t") are one word again, except around the
# shell's operators.
_hosttools_line_words() {
  local line=${COMP_LINE:0:COMP_POINT} word i blank
  local operator='^[<>|&;()]+$'
  _hosttools_args=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    blank=0
    if [[ $line =~ ^[[:space:]]+ ]]; then
      blank=1
      line=${line:${#BASH_REMATCH[0]}}
    fi
    if ((i == COMP_CWORD)); then
      word=$line
    elif [[ $line == "$word"* ]]; then
      line=${line:${#word}}
    fi
    if ((i > 1 && !blank)) && [[ ! $word =~ $operator && ! ${_hosttools_args[-1]} =~ $operator ]]; then
      _hosttools_args[-1]+=$word
    else
      _hosttools_args+=("$word")
    fi
  done
}

# Sets _hosttools_text to the word $1 as the program gets it, its quotes and backslashes taken away, and
# _hosttools_quote to the quote still open at its end ("'", '"' or "").
_hosttools_dequote() {
  local word=$1 c quote="" text="" i
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=""; else text+=$c; fi
    elif [[ $c == "\\" && ( -z $quote || ${word:i+1:1} == [\"\\\$\`] ) ]]; then
      ((i++))
      text+=${word:i:1}
    elif [[ -z $quote && ( $c == "'" || $c == '"' ) ]]; then
      quote=$c
    elif [[ $quote == '"' && $c == '"' ]]; then
      quote=""
    else
      text+=$c
    fi
  done
  _hosttools_text=$text
  _hosttools_quote=$quote
}

# Sets _hosttools_text to the word $1 with a backslash before each character the shell would take apart
# or expand ("Bird\ Man"), and no other: a comma or "=" stays as it is.
_hosttools_escape() {
  local i c
  _hosttools_text=""
  for ((i = 0; i < ${#1}; i++)); do
    c=${1:i:1}
    [[ $c == [[:space:]\'\"\\\$\`\<\>\|\&\;\(\)\*\?\[\]\#\~\!\{\}] ]] && _hosttools_text+="\\"
    _hosttools_text+=$c
  done
}

# Prints the choices for the part NAME ($2) of a value of option $1, one a line: the numbers its help text
# gives ("NAME (1 to 11"), then the names of the table headed by NAME's plural ("Races"), by their numbers.
_hosttools_choices() {
  local help=${_hosttools_help[$1]} lower=${2,,} row
  local -a named=()
  local range="$2 \\(([0-9]+) to ([0-9]+)" table=${2:0:1}${lower:1}s
  if [[ $help =~ $range ]]; then
    for ((row = BASH_REMATCH[1]; row <= BASH_REMATCH[2]; row++)); do
      printf '%s\n' "$row"
    done
  fi
  # The table is written in columns: its names by their numbers.
  while IFS= read -r row; do
    [[ -n $row ]] && named[${row%% *}]=${row#* }
  done <<<"${_hosttools_table[$table]}"
  ((${#named[@]} == 0)) || printf '%s\n' "${named[@]}"
}

# Adds to _hosttools_found the values of option $1 that start with the text $2, where the value is pairs
# of a key $3 and a value $5 joined by $4 and separated by $6 ("SLOT=RACE,..."): the pairs before the last
# separator as typed, then a key not given yet followed by the joiner, or after the joiner a value, its
# letter case aside.
_hosttools_pairs() {
  local head="" pair=$2 joiner=$4 separator=$6 choice given key typed
  local -A used=()
  _hosttools_ordered=1
  if [[ $2 == *"$separator"* ]]; then
    head=${2%"$separator"*}$separator
    pair=${2##*"$separator"}
  fi
  if [[ $pair == *"$joiner"* ]]; then
    key=${pair%%"$joiner"*}
    typed=${pair#*"$joiner"}
    while IFS= read -r choice; do
      [[ ${choice,,} == "${typed,,}"* ]] && _hosttools_found+=("$head$key$joiner$choice")
    done < <(_hosttools_choices "$1" "$5")
    return
  fi
  for given in "${_hosttools_given[@]}" "$1 $head"; do
    [[ ${given%% *} == "$1" ]] || continue
    given=${given#* }$separator
    while [[ $given == *"$separator"* ]]; do
      key=${given%%"$separator"*}
      given=${given#*"$separator"}
      [[ $key == *"$joiner"* ]] && used[${key%%"$joiner"*}]=1
    done
  done
  while IFS= read -r choice; do
    [[ -z ${used[$choice]} && $choice == "$pair"* ]] && _hosttools_found+=("$head$choice$joiner")
  done < <(_hosttools_choices "$1" "$3")
  _hosttools_nospace=1
}

# Sets _hosttools_found to the values of option $1 of program $2 that start with the text $3, and
# _hosttools_files when they are file names.
_hosttools_values() {
  local kind=${_hosttools_kind[$1]} name word line listing=0
  name=${kind#" "}
  name=${name#"[="}
  name=${name%"]"}
  if [[ $name == FILE || $name == *_FILE ]]; then
    _hosttools_files=1
    mapfile -t _hosttools_found < <(compgen -f -- "$3")
  elif [[ $name == DIR || $name == DIRECTORY || $name == *_DIR || $name == *_DIRECTORY ]]; then
    _hosttools_files=1
    mapfile -t _hosttools_found < <(compgen -d -- "$3")
  elif [[ $name =~ ^([A-Z_]+)([^A-Z_])([A-Z_]+)([^A-Z_.])\.\.\.$ ]]; then
    _hosttools_pairs "$1" "$3" "${BASH_REMATCH[@]:1:5}"
  elif [[ $kind == "[="* && $1 == --* ]]; then
    # "/" starts no word a program takes, so the program refuses it, before it touches a file, with the
    # list of those it takes; "--" and a directory that cannot exist stop it should it take "/" after all.
    while IFS= read -r line; do
      if [[ $line == "Valid arguments are:" ]]; then
        listing=1
      elif ((listing)) && [[ $line == "  - "* ]]; then
        while [[ $line =~ \'([^\']*)\' ]]; do
          word=${BASH_REMATCH[1]}
          [[ $word == "$3"* ]] && _hosttools_found+=("$word")
          line=${line#*"'$word'"}
        done
      else
        listing=0
      fi
    done < <(command -- "$2" "$1=/" -- /dev/null/none 2>&1 >/dev/null </dev/null)
  fi
}

# The completion function: $1 the program, $2 the text bash completes (the end of the word being completed,
# after the last character of COMP_WORDBREAKS in it).
_hosttools() {
  local program=$1 word option i ended=0 value_of="" full quote cut choice
  local -A _hosttools_kind=() _hosttools_long=() _hosttools_help=() _hosttools_table=()
  local -a _hosttools_args=() _hosttools_given=() _hosttools_found=()
  local _hosttools_text _hosttools_quote _hosttools_files=0 _hosttools_nospace=0 _hosttools_ordered=0
  COMPREPLY=()
  # A program typed as ~/bin/picmove is run by its expanded name.
  # shellcheck disable=SC2088  # the tilde as typed, which is not expanded in COMP_WORDS
  [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
  _hosttools_read_help "$program"
  _hosttools_line_words

  # The words before the current one. "--" ends the options, unless it is an option's value; value_of is
  # the option whose value the next word is. _hosttools_given keeps "OPTION VALUE" of each value given.
  for ((i = 1; i < ${#_hosttools_args[@]} - 1; i++)); do
    _hosttools_dequote "${_hosttools_args[i]}"
    word=$_hosttools_text
    if ((ended)); then
      continue
    elif [[ -n $value_of ]]; then
      _hosttools_given+=("$value_of $word")
      value_of=""
    elif [[ $word == "--" ]]; then
      ended=1
    elif [[ $word == --*=* ]]; then
      _hosttools_given+=("${word%%=*} ${word#*=}")
    elif [[ -n $word && ${_hosttools_kind[$word]} == " "* ]]; then
      value_of=${_hosttools_long[$word]:-$word}
    fi
  done

  # The word being completed as the program gets it, and how much of it comes before the text bash
  # replaces: that text is $2 as typed, or, inside an open quote, as the program gets it.
  _hosttools_dequote "${_hosttools_args[-1]}"
  full=$_hosttools_text
  quote=$_hosttools_quote
  if [[ -n $quote ]]; then
    cut=$((${#full} - ${#2}))
  else
    _hosttools_dequote "$2"
    cut=$((${#full} - ${#_hosttools_text}))
  fi
  ((cut >= 0)) || cut=0

  local prefix="" redirection='^[0-9]*(<|>|>>|&>|>&|<>|>\|)$'
  if [[ ${_hosttools_args[-2]-} =~ $redirection ]]; then
    # The file of a redirection.
    _hosttools_files=1
    mapfile -t _hosttools_found < <(compgen -f -- "$full")
  elif ((!ended)) && [[ -n $value_of ]]; then
    _hosttools_values "$value_of" "$program" "$full"
  elif ((!ended)) && [[ $full == --*=* && -n ${_hosttools_kind[${full%%=*}]} ]]; then
    option=${full%%=*}
    prefix=$option=
    _hosttools_values "$option" "$program" "${full#*=}"
  elif ((!ended)) && [[ $full == -* ]]; then
    mapfile -t _hosttools_found < <(compgen -W "${!_hosttools_kind[*]}" -- "$full")
  else
    # The game directory.
    _hosttools_files=1
    mapfile -t _hosttools_found < <(compgen -d -- "$full")
  fi

  ((_hosttools_files)) && compopt -o filenames 2>/dev/null
  ((_hosttools_nospace)) && compopt -o nospace 2>/dev/null
  ((_hosttools_ordered)) && compopt -o nosort 2>/dev/null
  for choice in "${_hosttools_found[@]}"; do
    choice=$prefix$choice
    choice=${choice:cut}
    # Bash quotes file names itself; other words are quoted here, outside an open quote.
    if ((!_hosttools_files)) && [[ -z $quote ]]; then
      _hosttools_escape "$choice"
      choice=$_hosttools_text
    fi
    COMPREPLY+=("$choice")
  done
}

complete -F _hosttools hullmix picmove opslabel
