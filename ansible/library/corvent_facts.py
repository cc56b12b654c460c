#!/usr/bin/python
# The keys installed in a host's corvent key repository, as host facts.

DOCUMENTATION = r"""
---
module: corvent_facts
short_description: The installed product keys as host facts
description:
  - Sets C(ansible_facts.corvent) to what C(corvent --list --format=json)
    prints (C(repository), C(keys), C(warnings), and C(history) with
    C(history=true)). Changes nothing.
options:
  history:
    description: Also return the records of removed keys.
    type: bool
    default: false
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
- corvent_facts:
- debug:
    msg: "{{ ansible_facts.corvent['keys'] | map(attribute='id') | list }}"
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(
        argument_spec=dict(
            history=dict(type="bool", default=False),
            binary=dict(type="path", default="corvent"),
            registry=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    binary = module.params["binary"]
    if os.sep not in binary:
        binary = module.get_bin_path(binary, required=True)
    command = [binary, "--list", "--format=json"]
    if module.params["history"]:
        command.append("--history")
    environ = {}
    if module.params["registry"]:
        environ["TARVO_REGISTRY"] = module.params["registry"]
    rc, out, err = module.run_command(command, environ_update=environ)
    if rc != 0:
        # corvent's errors arrive on standard output.
        module.fail_json(msg=out.strip() or err.strip(), rc=rc, stdout=out, stderr=err, cmd=command)
    try:
        listing = json.loads(out)
    except ValueError as error:
        module.fail_json(msg="corvent printed no JSON document: %s" % error, stdout=out)
    module.exit_json(changed=False, ansible_facts=dict(corvent=listing))


if __name__ == "__main__":
    main()
