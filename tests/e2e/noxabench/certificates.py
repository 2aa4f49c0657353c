"""The bench's certificate authority and server certificate, made per run with openssl.

The authority's key lives only in the run's temporary directory and is deleted with it.
"""

import os

from .processes import run


def make_certificates(directory, hosts):
    """Writes ca.pem, server.pem and server.key into `directory`; answers their paths."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    authority_key = os.path.join(directory, "ca.key")
    authority = os.path.join(directory, "ca.pem")
    server_key = os.path.join(directory, "server.key")
    request = os.path.join(directory, "server.csr")
    server = os.path.join(directory, "server.pem")
    extensions = os.path.join(directory, "server.ext")

    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", authority_key, "-out", authority, "-subj", "/CN=NOXA bench authority",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", server_key,
         "-out", request, "-subj", f"/CN={hosts[0]}"])
    with open(extensions, "w") as extension_file:
        names = ",".join(f"DNS:{host}" for host in hosts)
        extension_file.write(
            "basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            f"subjectAltName={names},IP:127.0.0.1\n")
    run(["openssl", "x509", "-req", "-in", request, "-CA", authority, "-CAkey", authority_key,
         "-CAcreateserial", "-days", "2", "-sha256", "-extfile", extensions, "-out", server])
    os.remove(authority_key)
    return {"authority": authority, "certificate": server, "key": server_key}


def make_untrusted_certificate(directory, hosts):
    """A self-signed certificate for the same hosts that no trust store of the bench holds:
    what a product address served by an impostor (or a misconfigured proxy) presents.
    Writes untrusted.pem and untrusted.key into `directory`; answers their paths."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    key = os.path.join(directory, "untrusted.key")
    certificate = os.path.join(directory, "untrusted.pem")
    names = ",".join(f"DNS:{host}" for host in hosts)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", key, "-out", certificate, "-subj", f"/CN={hosts[0]}",
         "-addext", "basicConstraints=critical,CA:FALSE",
         "-addext", f"subjectAltName={names},IP:127.0.0.1"])
    return {"certificate": certificate, "key": key}
