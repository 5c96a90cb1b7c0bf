#!/usr/bin/env bash
# The bash completions of both programs, driven as bash drives them: the
# words of the line in COMP_WORDS, the cursor at the end of the last one,
# the function registered with `complete` called, COMPREPLY compared. Run in
# a scratch folder of names with blanks and quotes, in a bash without the
# bash-completion package and without extglob.
#   completions_test.sh SOURCE_DIR
set -u
source_dir=$(cd "${1:?usage: completions_test.sh SOURCE_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export HOME=$scratch

touch "my list.xml" other.XML notes.txt "film one.vlf" UPPER.VLF b.xvlf c.json out.csv \
  films.sqlite page.html settings.ini "it's.json" ./-dash.vlf
mkdir films "sub dir"
touch "sub dir/inner.vlf" "sub dir/inner.xml" "sub dir/inner.txt"

shopt -u extglob
source "$source_dir/doc/completions/vlftool" || exit 1
source "$source_dir/doc/completions/veskxml2vlf" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Without the bash-completion package: none of its helpers is there.
for helper in _init_completion _get_comp_words_by_ref _filedir; do
  declare -F "$helper" >/dev/null && fail "$helper is defined: the test must run without bash-completion"
done

# Bash quotes what it inserts only for a completion registered with
# -o filenames; without it "my list.xml" would be inserted as two words.
for program in vlftool veskxml2vlf; do
  registration=$(complete -p "$program" 2>/dev/null) || { fail "no completion registered for $program"; continue; }
  [[ $registration == *"-o filenames"* ]] || fail "$program: not registered with -o filenames: $registration"
done

# Completes the line whose words are given (the last one under the cursor)
# and prints COMPREPLY sorted, one element a line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local registration function
  registration=$(complete -p "$1")
  function=${registration#*-F }
  function=${function%% *}
  local previous=
  ((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "$previous"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# A table of cases: the words of the line separated by "|" (as typed, quotes
# and backslashes included), "=>", the offers separated by "|".
while IFS= read -r line; do
  [[ -z $line || $line == '#'* ]] && continue
  words_text=${line%% => *}
  expected_text=${line#* => }
  [[ $expected_text == "$line" ]] && expected_text=
  # The "|" added ends the last word, so that "a|" gives a and "": the
  # cursor after a blank.
  IFS='|' read -r -a words <<<"$words_text|"
  IFS='|' read -r -a expected_words <<<"$expected_text"
  expected=
  ((${#expected_words[@]} == 0)) || expected=$(printf '%s\n' "${expected_words[@]}" | LC_ALL=C sort)
  actual=$(complete_words "${words[@]}")
  [[ $actual == "$expected" ]] ||
    fail "$words_text"$'\n'"  expected: ${expected//$'\n'/ | }"$'\n'"  actual:   ${actual//$'\n'/ | }"
done <<'CASES'
# vlftool: commands, then each command's options and arguments
vlftool| => convert|diff|dump|find|show|stats
vlftool|d => diff|dump
vlftool|- => -q|--quiet|-h|--help|--version
vlftool|-q|sh => show
vlftool|show| => -dash.vlf|UPPER.VLF|b.xvlf|c.json|film one.vlf|films|films.sqlite|it's.json|sub dir
vlftool|show|fi => film one.vlf|films|films.sqlite
vlftool|show|"fi => film one.vlf|films|films.sqlite
vlftool|show|film\ o => film one.vlf
vlftool|show|'film o => film one.vlf
vlftool|show|"sub dir/ => sub dir/inner.vlf
vlftool|dump|it\'s => it's.json
vlftool|dump|"it's => it's.json
vlftool|show|~/fil => ~/film one.vlf|~/films|~/films.sqlite
vlftool|show|$(touch\ pwned) =>
vlftool|show|film one.vlf| =>
vlftool|show|- => -h|--help
vlftool|show|--|- => -dash.vlf
vlftool|convert|- => -t|--to|--bom|--all-columns|--formula-safe|--force|-h|--help
vlftool|convert|a.vlf|b|-t| => vlf|xvlf|json|csv|tsv|html|sqlite|tc
vlftool|convert|a.vlf|--to|x => xvlf
vlftool|convert|a.vlf|b|--to|=| => vlf|xvlf|json|csv|tsv|html|sqlite|tc
vlftool|convert|a.vlf|b|--to|=|c => csv
vlftool|convert|-t|csv|c => c.json
vlftool|convert|--to|=|csv|c => c.json
vlftool|convert|c.json|p => page.html
vlftool|convert|c.json| => -dash.vlf|UPPER.VLF|b.xvlf|c.json|film one.vlf|films|films.sqlite|it's.json|out.csv|page.html|sub dir
vlftool|convert|c.json|out.csv| =>
vlftool|find|c.json| =>
vlftool|find|--column| =>
vlftool|find|-c|Title|f => film one.vlf|films|films.sqlite
vlftool|find|- => -c|--column|-h|--help
vlftool|diff|- => -k|--key|-f|--format|-h|--help
vlftool|diff|--format| => text|json
vlftool|diff|-k| => ID
vlftool|diff|b.xvlf|f => film one.vlf|films|films.sqlite
vlftool|stats|- => --top|-f|--format|-h|--help
vlftool|stats|--format| => text|json|csv
vlftool|stats|--top|5|f => film one.vlf|films|films.sqlite
vlftool|diff|b.xvlf|c.json| =>
# veskxml2vlf: catalogues, the word xvlf, options and their values
veskxml2vlf| => films|my list.xml|other.XML|sub dir|xvlf
veskxml2vlf|my => my list.xml
veskxml2vlf|"my => my list.xml
veskxml2vlf|my\ l => my list.xml
veskxml2vlf|x => xvlf
veskxml2vlf|~/su => ~/sub dir
veskxml2vlf|"sub dir/ => sub dir/inner.xml
veskxml2vlf|- => -o|--output|-t|--to|--options|--dict-dir|-q|--quiet|--force|-h|--help|--version
veskxml2vlf|-t| => vlf|xvlf
veskxml2vlf|--to|=|x => xvlf
veskxml2vlf|-o| => -dash.vlf|UPPER.VLF|b.xvlf|film one.vlf|films|sub dir
veskxml2vlf|--output|=|f => film one.vlf|films
veskxml2vlf|--options| => films|settings.ini|sub dir
veskxml2vlf|--dict-dir| => films|sub dir
veskxml2vlf|my\ list.xml| => xvlf
veskxml2vlf|XVLF| => films|my list.xml|other.XML|sub dir
veskxml2vlf|-o|out.vlf|-q| => films|my list.xml|other.XML|sub dir|xvlf
CASES

# What bash inserts on the line: keys typed into an interactive bash on a
# terminal (python's pty), TABs included, then Enter; the command, a shell
# function here, prints each word it got between < and >.
cat >"$scratch/type_keys.py" <<'PY'
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(PS1='$ ', TERM='dumb')
    os.execvp('bash', ['bash', '--norc', '--noprofile', '-i'])

def read_until(marker, timeout=20):
    out, end = b'', time.time() + timeout
    while marker not in out and time.time() < end:
        if select.select([fd], [], [], 0.1)[0]:
            try:
                out += os.read(fd, 4096)
            except OSError:
                break
    return out.decode(errors='replace')

folder = sys.argv[1]
os.write(fd, ("bind 'set bell-style none'; source '%s/vlftool'; source '%s/veskxml2vlf'; "
              "vlftool() { printf '<%%s>' \"$@\"; echo ' =''=done'; }; "
              "veskxml2vlf() { vlftool \"$@\"; }\n" % (folder, folder)).encode())
read_until(b'$ ')
for keys in sys.argv[2:]:
    parts = keys.split('\t')
    for part in parts[:-1]:
        os.write(fd, part.encode() + b'\t')
        time.sleep(0.3)  # bash completes before the next key
    os.write(fd, parts[-1].encode() + b'\n')
    lines = [l for l in read_until(b' ==done').splitlines() if ' ==done' in l]
    print(lines[-1].split(' ==done')[0].strip() if lines else 'no answer')
os.write(fd, b'exit\n')
PY
if command -v python3 >/dev/null; then
  typed=($'veskxml2vlf my\t' $'vlftool show film\\ \t' $'vlftool show "film o\t' $'vlftool show su\t\t'
    $'vlftool convert film\\ \t-t h\t')
  expected=('<my list.xml>' '<show><film one.vlf>' '<show><film one.vlf>' '<show><sub dir/inner.vlf>'
    '<convert><film one.vlf><-t><html>')
  mapfile -t got < <(timeout 120 python3 "$scratch/type_keys.py" "$source_dir/doc/completions" "${typed[@]}")
  for i in "${!typed[@]}"; do
    [[ ${got[i]-} == "${expected[i]}" ]] ||
      fail "typed ${typed[i]//$'\t'/<TAB>}: the command got ${got[i]-nothing}, expected ${expected[i]}"
  done
else
  echo "python3 not installed: bash is not driven on a terminal"
fi

# A $(...) typed on the line is never run.
[[ -e pwned ]] && fail "completion ran a command substitution from the line"

# The zsh completions, driven in an interactive zsh on a terminal of its own
# (zpty): the line is typed with a TAB, and compadd, wrapped, prints every
# match it is given that fits what is typed, as zsh would list it.
zsh_driver='
zmodload zsh/zpty || exit 1
zpty z zsh -f -i
zpty -w z "PROMPT=; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -d ${(q)PWD}/.zcompdump"
zpty -w z "bindkey \"^I\" complete-word"
# The markers are split in what is typed, so that its echo holds none.
zpty -w z "compadd() { if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -A hits \"\$@\"; (( \$#hits )) && print -rl -- \"<\"\"m>\"\${^hits}; builtin compadd \"\$@\"; }"
zpty -w z "comppostfuncs=(vesk_done); vesk_done() { print -r -- \"<\"\"end>\"; exit }"
zpty -n -w z "$2"$'"'"'\t'"'"'
while zpty -r z out; do
  out=${${out//$'"'"'\r'"'"'}//$'"'"'\n'"'"'}
  [[ $out == "<end>" ]] && break
  [[ $out == *"<m>"* ]] && print -r -- "${out#*<m>}"
done
zpty -d z
'
if command -v zsh >/dev/null; then
  mkdir zsh "zsh/sub dir" && touch "zsh/my list.xml" zsh/a.vlf zsh/b.csv
  while IFS= read -r line; do
    typed=${line%% => *}
    expected=$(tr '|' '\n' <<<"${line#* => }" | LC_ALL=C sort)
    actual=$(cd zsh && timeout 20 zsh -f -c "$zsh_driver" zsh "$source_dir/doc/completions/zsh" "$typed" 2>&1 |
      LC_ALL=C sort)
    [[ $actual == "$expected" ]] ||
      fail "zsh: $typed"$'\n'"  expected: ${expected//$'\n'/ | }"$'\n'"  actual:   ${actual//$'\n'/ | }"
  done <<'CASES'
vlftool  => show|dump|convert|find|diff|stats
vlftool show  => a.vlf|sub\ dir
vlftool convert a.vlf b.csv -t  => vlf|xvlf|json|csv|tsv|html|sqlite|tc
vlftool diff - => -k|--key|-f|--format|-h|--help
vlftool find a.vlf -- => --column|--help
veskxml2vlf  => my\ list.xml|sub\ dir|xvlf
veskxml2vlf "my => my list.xml
veskxml2vlf --to= => vlf|xvlf
veskxml2vlf -o  => a.vlf|sub\ dir
CASES
else
  echo "zsh not installed: its completion is not checked"
fi

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "completion: all cases passed"
