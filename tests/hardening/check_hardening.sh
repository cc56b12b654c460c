#!/bin/sh
# Checks that a built program carries the hardening the build asks for, by
# what the ELF file says rather than by the flags that were passed:
#   - a position-independent executable (ELF type DYN with an interpreter),
#   - read-only relocations (GNU_RELRO) bound at start-up (BIND_NOW),
#   - stack protector calls (__stack_chk_fail),
#   - fortified C library calls (some __*_chk function).
#
#   check_hardening.sh PROGRAM
# Prints one line per property; exits 1 when any is missing.
set -u
program=$1
status=0
# report NAME: whether the grep that ran just before found its pattern.
report() {
    if [ "$found" = 0 ]; then
        echo "hardening: $1: yes"
    else
        echo "hardening: $1: MISSING"
        status=1
    fi
}

readelf -hW "$program" | grep -q "Type: *DYN"
found=$?
[ "$found" = 0 ] && { readelf -lW "$program" | grep -q "INTERP"; found=$?; }
report "position-independent executable"

readelf -lW "$program" | grep -q "GNU_RELRO"
found=$?
report "read-only relocations (RELRO)"

readelf -dW "$program" | grep -Eq "\(BIND_NOW\)|\(FLAGS\).*NOW"
found=$?
report "bound at start-up (BIND_NOW)"

readelf -sW --dyn-syms "$program" | grep -q "__stack_chk_fail"
found=$?
report "stack protector"

readelf -sW --dyn-syms "$program" | grep -Eq " __[a-z0-9_]+_chk(@|$)"
found=$?
report "fortified calls"

exit $status
