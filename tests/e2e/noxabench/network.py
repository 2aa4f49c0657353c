"""The bench's own network: a network namespace, its hosts file and its trust store.

`ip netns exec` lays /etc/netns/<name>/hosts over /etc/hosts and /etc/netns/<name>/ssl over
/etc/ssl, so the shell under test resolves the product host to loopback and trusts the
bench's certificate authority without any change to the shell. WebKit's network process
resolves names only when the namespace has a non-loopback IPv4 address, hence the veth
pair with an address from the documentation range; all traffic still goes to loopback.
"""

import os
import re
import shutil

from .events import wait_until
from .processes import run

NAMESPACE_PREFIX = "noxa-bench-"
NETNS_ETC = "/etc/netns"
LOOPBACK = "127.0.0.1"


def namespace_name(owner_pid):
    return f"{NAMESPACE_PREFIX}{owner_pid}"


def owner_of(name):
    match = re.fullmatch(re.escape(NAMESPACE_PREFIX) + r"(\d+)", name)
    return int(match.group(1)) if match else None


def existing_namespaces():
    listing = run(["ip", "netns", "list"], check=False)
    return [line.split()[0] for line in listing.splitlines() if line.strip()]


def create_namespace(name):
    run(["ip", "netns", "add", name])
    run(["ip", "-n", name, "link", "set", "lo", "up"])
    run(["ip", "-n", name, "link", "add", "bench0", "type", "veth", "peer", "name", "bench1"])
    run(["ip", "-n", name, "addr", "add", "192.0.2.1/24", "dev", "bench0"])
    run(["ip", "-n", name, "addr", "add", "192.0.2.2/24", "dev", "bench1"])
    run(["ip", "-n", name, "link", "set", "bench0", "up"])
    run(["ip", "-n", name, "link", "set", "bench1", "up"])


def kill_namespace_processes(name):
    for pid in run(["ip", "netns", "pids", name], check=False).split():
        try:
            os.kill(int(pid), 9)
        except (ProcessLookupError, ValueError):
            pass
    # The namespace can only go once nothing runs in it any more.
    wait_until(lambda: not run(["ip", "netns", "pids", name], check=False).split(),
               f"the processes of {name} to end", 30)


def delete_namespace(name):
    kill_namespace_processes(name)
    run(["ip", "netns", "delete", name], check=False)
    shutil.rmtree(os.path.join(NETNS_ETC, name), ignore_errors=True)


def write_overlays(name, resolvable_hosts, certificate_authority_pem):
    """Writes the namespace's hosts file and its copy of the trust store."""
    overlay = os.path.join(NETNS_ETC, name)
    os.makedirs(overlay, exist_ok=True)
    write_hosts(name, resolvable_hosts)
    ssl_copy = os.path.join(overlay, "ssl")
    shutil.rmtree(ssl_copy, ignore_errors=True)
    # Symbolic links inside /etc/ssl/certs point into /usr/share, which the namespace
    # shares, so copying the links keeps them valid.
    shutil.copytree("/etc/ssl", ssl_copy, symlinks=True)
    bundle = os.path.join(ssl_copy, "certs", "ca-certificates.crt")
    with open(certificate_authority_pem) as authority, open(bundle, "a") as trusted:
        trusted.write("\n" + authority.read())


def write_hosts(name, resolvable_hosts):
    lines = [f"{LOOPBACK}\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback"]
    lines += [f"{LOOPBACK}\t{host}" for host in resolvable_hosts]
    # Rewritten in place, never replaced: a running `ip netns exec` child sees the file
    # through a bind mount of its inode, and a change of resolvability must reach it.
    with open(os.path.join(NETNS_ETC, name, "hosts"), "w") as hosts:
        hosts.write("\n".join(lines) + "\n")
