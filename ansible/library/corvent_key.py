#!/usr/bin/python
# Keeps a product key installed in (or removed from) the corvent key
# repository of a host, changing the host only when the set of installed
# keys would change.

DOCUMENTATION = r"""
---
module: corvent_key
short_description: Install or remove a product key with corvent
description:
  - C(state=present) installs the key held in C(src) unless the repository
    already holds a key of the same ID and the install would take out no
    other key (decided with C(corvent --inspect) and C(corvent --list)).
  - C(state=absent) removes the installed key C(key_id), when it is installed.
  - The source is never deleted (no C(--cleanup)).
  - Supports check mode, reporting what would change.
options:
  src:
    description: A source corvent reads a key from on the managed host, as
      an absolute path (key file, armoured key, archive, program file with an
      appended key), or C(REG:) and a key path of the configuration store.
    type: str
  state:
    description: Whether the key is to be installed or removed.
    type: str
    choices: [present, absent]
    default: present
  key_id:
    description: The ID of the key to remove, required with C(state=absent).
      A key of exactly this ID is the one; failing that, the one key whose
      ID is the same with the dots ignored, as corvent itself looks it up.
      An ID that matches several keys only with the dots ignored names none.
    type: str
  binary:
    description: The corvent program to run.
    type: path
    default: corvent
  registry:
    description: The configuration store (C(TARVO_REGISTRY)); corvent's
      default when not given.
    type: path
"""

EXAMPLES = r"""
- name: Keep the main key in place
  corvent_key:
    src: /root/keys/main.zip

- name: Remove an add-on key
  corvent_key:
    state: absent
    key_id: ADD00007.0003
"""

RETURN = r"""
key:
  description: The key concerned, as corvent describes it (id, number,
    version, product, format, file, update_time, update_date, expires, ...).
  returned: when the key is known
  type: dict
replaces:
  description: The IDs of the installed keys the install took (or would
    take) out.
  returned: state=present
  type: list
removed:
  description: The IDs of the installed keys that were (or would be) removed.
  returned: state=absent
  type: list
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule


def without_dots(key_id):
    return key_id.replace(".", "")


def installed_key(keys, key_id):
    """The installed key that corvent takes key_id for: the first of exactly
    that ID, else the first whose ID is the same with the dots ignored,
    provided no key of another ID is too. Two keys may differ only in their
    dots (a main key and an add-on), and a dot-free ID then names neither."""
    for key in keys:
        if key["id"] == key_id:
            return key
    loose = [key for key in keys if without_dots(key["id"]) == without_dots(key_id)]
    if loose and all(key["id"] == loose[0]["id"] for key in loose):
        return loose[0]
    return None


class Corvent:
    """Runs the program and turns its failures into failed tasks.

    corvent prints its errors on standard output and exits 1, so the message
    the task fails with is standard output, not standard error."""

    def __init__(self, module):
        self.module = module
        self.binary = module.params["binary"]
        if os.sep not in self.binary:
            self.binary = module.get_bin_path(self.binary, required=True)
        self.environ = {}
        if module.params["registry"]:
            self.environ["TARVO_REGISTRY"] = module.params["registry"]

    def run(self, *arguments):
        command = [self.binary] + list(arguments)
        rc, out, err = self.module.run_command(command, environ_update=self.environ)
        if rc != 0:
            self.module.fail_json(
                msg=out.strip() or err.strip() or "corvent exited with code %d" % rc,
                rc=rc,
                stdout=out,
                stderr=err,
                cmd=command,
            )
        return out

    def json(self, *arguments):
        out = self.run(*(arguments + ("--format=json",)))
        try:
            return json.loads(out)
        except ValueError as error:
            self.module.fail_json(msg="corvent printed no JSON document: %s" % error, stdout=out)

    def installed_keys(self):
        return self.json("--list")["keys"]


def keep_present(module, corvent):
    src = module.params["src"]
    # A module's working folder on the host is Ansible's, not the user's: a
    # relative path there would name some other file or none.
    if not (os.path.isabs(src) or src.upper().startswith("REG:")):
        module.fail_json(msg="src must be an absolute path or REG: and a key path, not %s" % src)
    inspection = corvent.json("--inspect", "--source-file=" + src)
    if not inspection.get("compared"):
        module.fail_json(
            msg="corvent cannot compare the key with the installed keys: %s"
            % inspection.get("reason"),
            key=inspection.get("key"),
        )
    key = inspection["key"]
    replaces = inspection.get("replaces") or []
    # Reinstalling a key that is installed takes out only itself: the set of
    # installed keys stays as it is, so that is no change. Any other key it
    # would replace (an older key of the product) is. corvent says whether
    # the key is installed; which of the replaced IDs is its own follows the
    # lookup rule, as one may be written with other dots.
    same = None
    if inspection.get("installed"):
        same = installed_key([{"id": old} for old in replaces], key["id"])
    others = [old for old in replaces if same is None or old != same["id"]]
    changed = not inspection.get("installed") or bool(others)
    if changed and not module.check_mode:
        # Never "--cleanup": with any value it deletes the source.
        corvent.run("--install", "--source-file=" + src)
    facts = installed_key(corvent.installed_keys(), key["id"]) if not module.check_mode else None
    module.exit_json(changed=changed, key=facts or key, replaces=others)


def keep_absent(module, corvent):
    key_id = module.params["key_id"]
    key = installed_key(corvent.installed_keys(), key_id)
    if key is None:
        module.exit_json(changed=False, removed=[])
    if not module.check_mode:
        corvent.run("--remove-additional", "--key-file=" + key["id"])
    module.exit_json(changed=True, key=key, removed=[key["id"]])


def main():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type="str"),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            key_id=dict(type="str"),
            binary=dict(type="path", default="corvent"),
            registry=dict(type="path"),
        ),
        required_if=[("state", "present", ["src"]), ("state", "absent", ["key_id"])],
        supports_check_mode=True,
    )
    corvent = Corvent(module)
    if module.params["state"] == "present":
        keep_present(module, corvent)
    else:
        keep_absent(module, corvent)


if __name__ == "__main__":
    main()
