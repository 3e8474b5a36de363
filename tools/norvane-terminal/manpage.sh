#!/usr/bin/env bash
# Writes the console's manual page (roff) from its own help: the overview, then each command's
# help and each sub-command's. Usage: manpage.sh PATH-OF-norvane-terminal > norvane-terminal.1
set -euo pipefail
exe=$1

# Help text as literal roff lines: backslashes and leading dots or quotes escaped.
roff() { sed -e 's/\\/\\e/g' -e 's/^\([.'"'"']\)/\\\&\1/' -e 's/-/\\-/g'; }
# The names listed under a help text's "SUBCOMMANDS:" heading.
subcommands() { awk 'tolower($0) ~ /^subcommands:/ {on=1; next} on && /^  [a-z]/ {print $1} on && /^[^ ]/ {on=0}'; }

version=$("$exe" --version | awk 'NR == 1 {print $1 " " $2}')
cat <<HEAD
.TH NORVANE\\-TERMINAL 1 "" "$version" "User Commands"
.SH NAME
norvane\\-terminal \\- the console of the Norvane virtual terminal
.SH SYNOPSIS
.B norvane\\-terminal
[\\fB\\-\\-dir\\fR \\fIDIR\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]
.SH DESCRIPTION
.nf
HEAD
"$exe" --help | roff
echo ".fi"
echo ".SH COMMANDS"
for cmd in $("$exe" --help | subcommands); do
    [[ $cmd == help ]] && continue
    echo ".SS $cmd"
    echo ".nf"
    "$exe" help "$cmd" | roff
    echo ".fi"
    for sub in $("$exe" help "$cmd" | subcommands); do
        echo ".SS $cmd $sub"
        echo ".nf"
        "$exe" help "$cmd" "$sub" | roff
        echo ".fi"
    done
done
cat <<'TAIL'
.SH ENVIRONMENT
.TP
.B NORVANE_TERMINAL
The terminal directory of the unit (default: $XDG_DATA_HOME/norvane/terminal, else
~/.local/share/norvane/terminal). \-\-dir overrides it for one command.
.TP
.B NORVANE_LIBRARY_PATH
Folders, separated by colons, searched for modules (norvane.dll, NorvaneInstall.dll) before the
program's own folder, the folder of the platform library and \ewindows of the unit.
.SH EXIT STATUS
0 success; 1 failure (including an export that returned 0); 2 a usage error.
.SH SEE ALSO
NorvaneTest(1)
TAIL
