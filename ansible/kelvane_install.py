# -*- coding: utf-8 -*-
# The Ansible module of the Kelvane installer. It is a front end only: the
# installer decides what a session would do and whether the machine already
# is as asked, so the module never looks at the machine itself.
#
# Installed without a "#!" line and without the execute bit: Ansible runs
# it with the interpreter it finds on the managed host.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kelvane_install
short_description: Install, configure, start and remove the Kelvane runtime on a Vyr machine
description:
  - Runs an unattended session of C(kelvane-install) on one Vyr machine of the managed host
    (a directory that holds one subdirectory per drive).
  - The answers go to the program on its standard input (C(--answers -)); the module reads and
    writes nothing on the machine itself.
  - Before it changes anything the module asks the program for a preview (C(--dry-run)). When
    the program's record of the machine says that the last install used the asked package
    choices, the last configuration the asked values, and every file it wrote is still as it
    left it, the program answers "nothing to do" (status 3) and the module runs nothing and
    reports C(changed=false). Otherwise it runs the session and reports C(changed=true).
  - Only the keys and actions given are compared; every other value is the one the program's
    start-up finds on the machine, as in an answers file that leaves the key out.
  - In check mode only the preview runs. With C(--diff) the preview's unified diffs of the files
    the session would change, C(CONFIG.SYS) first, are the task's diff.
  - The program reads the environment of the task (C(DCELOCAL), C(RPC_SUPPORTED_PROTSEQS),
    C(HOSTNAME), C(LANG)); set them with the task's C(environment) keyword.
version_added: "1.0.0"
author:
  - Kelvane installer team (kelvane@example.org)
requirements:
  - kelvane-install on the managed host, on a host that lets it preview in a private mount
    namespace (as root, or with user namespaces); elsewhere every task fails with the
    program's "cannot keep the machine apart"
options:
  machine:
    description:
      - The machine directory, an absolute path on the managed host; C(~) is expanded.
      - It is passed to the program as C(VYR_MACHINE).
    type: path
    required: true
  answers:
    description:
      - The answers, by the keys of the answers file (see C(kelvane-install --print-answers)),
        for example C(cellname), C(hostname), C(cdslited-ip), C(cache), C(namespace).
      - A boolean is written as C(yes) or C(no), a number in decimal. A value is one word; a
        blank, a line end or another control character in a key or a value is refused here.
      - The key C(actions) may not be given here; use I(actions).
    type: dict
    default: {}
  actions:
    description:
      - The actions to run, in this order; the first failure ends the session.
      - With no action only the preview runs, which checks the answers; nothing changes.
    type: list
    elements: str
    choices: [install, configure, start-rpcd, start-cdslited, remove, unconfigure]
    default: []
  program:
    description:
      - The installer to run, a name looked for on C(PATH) or an absolute path.
      - Its directory is the default C(source) of the packages, so a link such as
        C(<machine>/E/KIT/INSTALL) makes the packages beside it the default.
    type: str
    default: kelvane-install
attributes:
  check_mode:
    description: Runs the preview only and reports whether the session would change the machine.
    support: full
  diff_mode:
    description: Returns the preview's unified diffs as the prepared diff.
    support: full
notes:
  - The program's exit statuses are those of C(kelvane-install --answers); 3 from C(--dry-run)
    means that the machine already is as asked. Status 1 (a check refused or an action failed)
    and 2 (a bad answer) fail the task; I(msg) is the program's last line on standard error
    followed by the last C(*****) message of its output, the refusal or error that stopped it.
  - A start (C(start-rpcd), C(start-cdslited)) always counts as a change.
  - The manual page kelvane-install(1) describes the answers, the preview and the record.
"""

EXAMPLES = r"""
- name: Install the runtime and configure cell mycell
  kelvane_install:
    machine: /srv/vyr/{{ inventory_hostname }}
    answers:
      source: 'E:\KIT'
      cellname: mycell
      hostname: "{{ inventory_hostname }}"
      cdslited-ip: 192.0.2.7
      cache: 8192
      namespace: true
    actions: [install, configure]
  environment:
    RPC_SUPPORTED_PROTSEQS: ncacn_ip_tcp

- name: Start the RPC daemon
  kelvane_install:
    machine: /srv/vyr/{{ inventory_hostname }}
    actions: [start-rpcd]
    program: /usr/bin/kelvane-install
"""

RETURN = r"""
status:
  description:
    - The exit status of the last run of the program, 3 when there was nothing to do.
    - Not named C(rc), which Ansible takes for a failure whenever it is not 0.
  returned: always
  type: int
  sample: 0
stdout:
  description: The standard output of the session, or of the preview when the session did not run.
  returned: always
  type: str
stderr:
  description: The standard error of the session, or of the preview when the session did not run.
  returned: always
  type: str
preview:
  description: What C(--dry-run) printed, the program's own preview of the session.
  returned: always
  type: str
machine_answers:
  description:
    - The answers the machine now holds by the program's read-back (C(--print-answers)),
      the keys it writes uncommented.
  returned: success
  type: dict
  sample: {"cellname": "mycell", "hostname": "node7", "cache": "4096"}
"""

import os
import re

from ansible.module_utils.basic import AnsibleModule

ACTIONS = ["install", "configure", "start-rpcd", "start-cdslited", "remove", "unconfigure"]

# The program's exit statuses.
RC_DONE = 0
RC_NOTHING_TO_DO = 3

_KEY = re.compile(r"^[A-Za-z][A-Za-z0-9-]*$")
# A value goes on one line of the answers text as one word: a blank would
# end it (and " #" start a comment), a line end start another key.
_BAD_VALUE = re.compile(r"[\s\x00-\x1f\x7f]")


def answer_text(value):
    """The text of one answer: yes/no for a boolean, decimal for a number."""
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return value
    raise ValueError("a text, a number or a boolean is needed")


def answers_file(answers, actions):
    """The answers file of a session. Returns (text, None) or (None, why)."""
    lines = []
    for key in sorted(answers):
        if not isinstance(key, str) or not _KEY.match(key):
            return None, "answers: bad key %r" % (key,)
        if key.lower() == "actions":
            return None, "answers: give the actions as the actions option"
        try:
            text = answer_text(answers[key])
        except ValueError as e:
            return None, "answers: %s: %s" % (key, e)
        if text == "" or _BAD_VALUE.search(text):
            return None, "answers: %s: one word without control characters is needed" % key
        # A value that would read as a comment or a quoted value is quoted,
        # as --print-answers writes it.
        if text[0] in "#\"":
            text = '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')
        lines.append("%s = %s\n" % (key, text))
    lines.append("actions = %s\n" % " ".join(actions))
    return "".join(lines), None


def failure_message(rc, stdout, stderr):
    """What a failed run says: its last line on stderr, then the last
    "*****" line of its output, the message of the check or step that
    failed; either alone when the other is missing; else its status."""
    last_err = next((l.strip() for l in reversed(stderr.splitlines()) if l.strip()), "")
    last_star = next((l.strip() for l in reversed(stdout.splitlines())
                      if l.lstrip().startswith("*****")), "")
    if last_err and last_star:
        return "%s: %s" % (last_err, last_star)
    return last_err or last_star or "kelvane-install exited with status %d" % rc


_HUNK = re.compile(r"^@@ -\d+(?:,(\d+))? \+\d+(?:,(\d+))? @@")


def preview_diffs(preview):
    """The unified diffs of a preview, each from its "---"/"+++" pair
    through the lines its hunks count, joined in their order."""
    # Lines end at LF alone: the diffs show CR LF files as they are stored.
    lines = re.findall(r"[^\n]*\n|[^\n]+$", preview)
    out = []
    i = 0
    while i + 1 < len(lines):
        if not (lines[i].startswith("--- ") and lines[i + 1].startswith("+++ ")):
            i += 1
            continue
        out.extend(lines[i:i + 2])
        i += 2
        while i < len(lines):
            m = _HUNK.match(lines[i])
            if not m:
                break
            out.append(lines[i])
            i += 1
            old = int(m.group(1)) if m.group(1) is not None else 1
            new = int(m.group(2)) if m.group(2) is not None else 1
            while i < len(lines) and (old > 0 or new > 0 or lines[i].startswith("\\")):
                tag = lines[i][:1]
                if tag == "-":
                    old -= 1
                elif tag == "+":
                    new -= 1
                elif tag == " ":
                    old -= 1
                    new -= 1
                elif tag != "\\":
                    break
                out.append(lines[i])
                i += 1
    return "".join(l if l.endswith("\n") else l + "\n" for l in out)


def parse_answers(text):
    """The uncommented "key = value" lines of --print-answers, as a dict,
    a quoted value without its quotes and escapes."""
    result = {}
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#") or "=" not in line:
            continue
        key, value = line.split("=", 1)
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] == '"':
            value = re.sub(r'\\(["\\])', r"\1", value[1:-1])
        result[key.strip()] = value
    return result


def main():
    # The program copies LANG into CONFIG.SYS, and AnsibleModule replaces
    # a LANG that names no locale of this host, as a Vyr one does; the
    # program gets the task's own.
    task_lang = os.environ.get("LANG")
    module = AnsibleModule(
        argument_spec=dict(
            machine=dict(type="path", required=True),
            answers=dict(type="dict", default={}),
            actions=dict(type="list", elements="str", choices=ACTIONS, default=[]),
            program=dict(type="str", default="kelvane-install"),
        ),
        supports_check_mode=True,
    )
    machine = module.params["machine"]
    if not os.path.isabs(machine):
        module.fail_json(msg="machine: an absolute path is needed, not %s" % machine)
    program = module.params["program"]
    if "/" in program:
        if not os.path.isabs(program):
            module.fail_json(msg="program: a name on PATH or an absolute path is needed")
    else:
        program = module.get_bin_path(program, required=True)
    text, why = answers_file(module.params["answers"], module.params["actions"])
    if why:
        module.fail_json(msg=why)

    if task_lang is None:
        os.environ.pop("LANG", None)
    else:
        os.environ["LANG"] = task_lang
    env = {"VYR_MACHINE": machine}

    def run(*options, **kw):
        return module.run_command([program] + list(options), environ_update=env,
                                  errors="surrogate_then_replace", **kw)

    def session(*options):
        return run("--answers", "-", *options, data=text, binary_data=True)

    result = dict(changed=False)
    rc, out, err = session("--dry-run")
    result.update(status=rc, stdout=out, stderr=err, preview=out)
    if rc not in (RC_DONE, RC_NOTHING_TO_DO):
        module.fail_json(msg=failure_message(rc, out, err), **result)
    # A session of no action only checks the answers: nothing to run.
    if rc == RC_DONE and module.params["actions"]:
        result["changed"] = True
        if module._diff:
            result["diff"] = dict(prepared=preview_diffs(out))
        if not module.check_mode:
            rc, out, err = session()
            result.update(status=rc, stdout=out, stderr=err)
            if rc != RC_DONE:
                module.fail_json(msg=failure_message(rc, out, err), **result)

    prc, pout, perr = run("--print-answers")
    if prc == RC_DONE:
        result["machine_answers"] = parse_answers(pout)
    else:
        module.warn("--print-answers exited %d: %s" % (prc, failure_message(prc, pout, perr)))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
