#!/usr/bin/env bash
# The Ansible modules (ansible/library) against this host through a local
# connection, on a throw-away installation: a key present twice (changed,
# then ok), check mode changing nothing, absent twice (changed, then ok), a
# bad source failing with corvent's message, facts; then the example
# playbook twice (changed, then nothing to change).
#
#   bash scripts/ansible_test.sh [BINARY-OR-BUILD-DIR]   (default: build/corvent)
#
# Needs ansible-playbook (Debian's ansible-core). Reads no Ansible
# configuration, inventory or host keys of the machine, and uses no network.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$(pwd)

corvent=${1:-build/corvent}
[ -d "$corvent" ] && corvent=$corvent/corvent
if [ ! -x "$corvent" ]; then
    echo "ansible test: no corvent program at $corvent (build it, or name it as the argument)"
    exit 1
fi
corvent=$(cd "$(dirname "$corvent")" && pwd)/$(basename "$corvent")
if ! command -v ansible-playbook >/dev/null; then
    echo "ansible test: ansible-playbook is missing (apt-get install ansible-core)"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=packaging/tests/installation.sh
source packaging/tests/installation.sh
make_installation "$work/installation"

# Nothing of the machine's own Ansible set-up is read, and nothing is kept.
: >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible-home \
    ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_REMOTE_TEMP=$work/ansible-tmp \
    ANSIBLE_LIBRARY=$top/ansible/library ANSIBLE_HOST_KEY_CHECKING=False \
    ANSIBLE_RETRY_FILES_ENABLED=False ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
    ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_GATHERING=explicit \
    ANSIBLE_INVENTORY_UNPARSED_WARNING=False ANSIBLE_LOCALHOST_WARNING=False

failures=()
playbook() { # log-name arguments...
    local log=$work/$1.log
    shift
    ansible-playbook -i localhost, -c local "$@" >"$log" 2>&1
}

sed "s|^\"PRODUCT_ROOT_D\"=.*|\"PRODUCT_ROOT_D\"=\"$work/no-product\"|" "$TARVO_REGISTRY" \
    >"$work/unreachable.reg"
if ! playbook modules ansible/tests/corvent_modules.yml \
    -e corvent_binary="$corvent" -e corvent_registry="$TARVO_REGISTRY" \
    -e unreachable_registry="$work/unreachable.reg" \
    -e samples="$work/installation/samples" -e repository="$installation_repository"; then
    echo "--- the module test playbook failed:"
    cat "$work/modules.log"
    failures+=("module test playbook")
fi

# The example as an operator would run it: corvent on the PATH, the store
# from the environment. The host holds the renewal key from the run above,
# so the first run puts main.xml in its place and the second finds it there;
# the play recap counts the changes.
example_run() { # run-name
    PATH=$(dirname "$corvent"):$PATH playbook "$1" ansible/examples/keep-key.yml \
        -e target=localhost -e ansible_become=false \
        -e key_file="$work/installation/samples/main.xml" -e key_folder="$work/host-keys"
}
changes_of() { # run-name: the "changed=" count of the play recap
    sed -n 's/^localhost *: .* changed=\([0-9]*\) .*/\1/p' "$work/$1.log"
}
for run in example-first example-second; do
    if ! example_run "$run"; then
        echo "--- the example playbook failed ($run):"
        cat "$work/$run.log"
        failures+=("example playbook, $run")
    fi
done
first=$(changes_of example-first)
second=$(changes_of example-second)
installed=$("$corvent" --get-key-number 2>/dev/null)
# First run: the folder, the copy and the key; the second has nothing to do.
if [ "$first" != 3 ] || [ "$second" != 0 ] || [ "$installed" != TRV.00001234.0001 ]; then
    echo "example playbook: changes $first then $second (want 3 then 0), main key '$installed'"
    failures+=("example playbook idempotence")
fi

if ((${#failures[@]})); then
    printf 'ansible test FAILED: %s\n' "${failures[@]}"
    exit 1
fi
echo "ansible test: passed (modules, check mode, errors, example playbook)"
