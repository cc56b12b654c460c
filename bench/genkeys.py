#!/usr/bin/env python3
"""Writes the key documents the benchmark installs and reads.

Usage: genkeys.py OUTDIR COUNT

OUTDIR receives:
  main.xml            the panel's main key (property format, product tarvo-win)
  replace.xml         a newer main key: installing it replaces main.xml's key
  armoured.key        an armoured (uuencoded) typed-property key, e-mail style
  zipped.zip          a zip archive holding one property key file
  fillers/NNNN.*      COUNT-1 further keys that all coexist in one repository,
                      cycling through the three document formats:
                        property key, own product per key     (.xml)
                        typed-property key, multiple=true,
                          one product, own key number per key  (.bl.xml)
                        additional key, own product per key    (.txt)
  manifest.tsv        install order: file, format, key ID, product

Every document is a few KB with a few dozen properties, like the keys the
panel and its add-ons are issued. Content is deterministic per index.
"""

import base64
import hashlib
import io
import os
import sys
import zipfile

NAMESPACE = "http://tarvo.example/xsd/product-key-1.x.xsd"


def blob(seed, size):
    """Deterministic pseudo-random bytes (stands in for signatures)."""
    out = b""
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return out[:size]


def b64_lines(data, width=64):
    text = base64.b64encode(data).decode()
    return [text[i:i + width] for i in range(0, len(text), width)]


# ---------------------------------------------------------------- property key

def property_key(index, number, product):
    def prop(name, value):
        return f"      <property><name>{name}</name><value>{value}</value></property>"

    limits = [
        ("lim_domains", "unlimited"),
        ("lim_subdomains", str(100 + index % 900)),
        ("lim_users", str(25 + index % 50)),
        ("lim_mailboxes", str(500 + index)),
        ("lim_mailbox_size", "2147483647"),
        ("lim_databases", str(50 + index % 17)),
        ("lim_db_users", str(100 + index % 13)),
        ("lim_traffic", str(1048576 + index)),
        ("lim_disk_space", str(10485760 + index)),
        ("lim_ftp_users", str(10 + index % 7)),
        ("lim_webapps", str(20 + index % 5)),
        ("lim_cpu_cores", str(2 + index % 64)),
        ("lim_resellers", str(index % 10)),
        ("lim_clients", str(250 + index % 11)),
    ]
    features = [
        ("feature_dns", "true"), ("feature_mail", "true"),
        ("feature_backup", "true"), ("feature_antivirus", "false"),
        ("feature_spam_filter", "true"), ("feature_ssl", "true"),
        ("feature_cloning", "false"), ("feature_migration", "true"),
        ("feature_reseller", "false"), ("feature_api", "true"),
    ]
    info = [
        ("update_password", f'"{blob(("ticket", index), 12).hex()}"'),
        ("license-server-url", "https://keys.tarvo.example:443/"),
        ("license_update_date", "20270115"),
        ("lim_date", "20280131"),
        ("product_version", '"18.0"'),
        ("owner", f'"Example Hosting Ltd, branch {index}"'),
        ("owner_email", f"'licensing+{index}@hosting.example.com'"),
        ("country", "'DE'"),
        ("issued", "20250101"),
        ("serial", str(7000000 + index)),
        ("edition", "'Web Host Edition'"),
        ("platform", "'x86_64'"),
        ("support_level", "'standard'"),
        ("build_min", "'18.0.40'"),
    ]
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        "<product-key>",
        f'  <key xmlns="{NAMESPACE}">',
        "    <properties>",
        "      <!-- identity -->",
        prop("key-number", f'"{number}"'),
        prop("product", f'"{product}"'),
    ]
    lines += [prop(n, v) for n, v in info]
    lines.append("      <!-- limits -->")
    lines += [prop(n, v) for n, v in limits]
    lines.append("      <!-- features -->")
    lines += [prop(n, v) for n, v in features]
    lines += [
        "    </properties>",
        "  </key>",
        '  <signature algorithm="rsa-sha256">',
    ]
    lines += ["    " + l for l in b64_lines(blob(("sig", index), 512))]
    lines += ["  </signature>", "</product-key>", ""]
    return "\n".join(lines)


# ---------------------------------------------------------- typed-property key

def typed_key(index, number, version, product):
    def p(name, kind, value, extra=""):
        return f'  <{name} type="{kind}"{extra}>{value}</{name}>'

    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f"<!-- issued for account {index} -->",
        '<license format="brightloom-2" xmlns:ext="urn:tarvo:ext">',
        "  <!-- identity -->",
        p("product", "string", product),
        p("key-number", "string", number),
        p("key-version", "string", version),
        p("license-server-url", "string", "https://keys.tarvo.example:443/"),
        p("update-date", "date", "2027-01-31"),
        p("update-ticket", "string", blob(("bt", index), 10).hex(), ' hidden="true"'),
        p("managed-by", "string", "tarvo-billing"),
        p("multiple", "boolean", "true"),
        "  <!-- limits -->",
        p("domains", "integer", "unlimited"),
        p("mailboxes", "integer", str(25 + index % 100)),
        p("databases", "integer", str(10 + index % 30)),
        p("seats", "integer", str(5 + index % 9)),
        p("traffic", "integer", str(1048576 + index)),
        p("disk-space", "integer", str(20971520 + index)),
        p("cpu-cores", "integer", str(1 + index % 32)),
        p("expiration", "date", "never"),
        p("activation", "date", "instant"),
        p("issued", "date", "2025-01-01"),
        p("support-until", "date", "2028-06-30"),
        "  <!-- features -->",
        p("antivirus", "boolean", "true"),
        p("spam-filter", "boolean", "true"),
        p("backup-cloud", "boolean", "false"),
        p("dns-cluster", "boolean", "true"),
        p("edition", "string", "Multi-Server Add-on"),
        p("owner", "string", f"Example Hosting Ltd, branch {index}"),
        p("country", "string", "NL"),
        '  <ext:reseller type="string">acme</ext:reseller>',
        '  <ext:channel type="string">partner</ext:channel>',
        '  <signature type="binary" encoding="base64">',
    ]
    lines += ["    " + l for l in b64_lines(blob(("blsig", index), 384))]
    lines += [
        "  </signature>",
        "  <description>",
        "    <keytype>Multi-Server Add-on</keytype>",
        "    <feature>Mail server</feature>",
        "    <feature>DNS</feature>",
        "    <feature>Antivirus</feature>",
        "    <feature>Spam filter</feature>",
        "    <feature>Cloud backup</feature>",
        '    <property value="-1">domains</property>',
        f'    <property value="{25 + index % 100}">mailboxes</property>',
        f'    <property value="{10 + index % 30}">databases</property>',
        "  </description>",
    ]
    for prod, frm in (("tarvo-win", "12.0"), ("tarvo-unix", "11.5"), ("tarvo-unified", "18.0")):
        lines += ["  <versions>", f"    <product>{prod}</product>",
                  f"    <from>{frm}</from>", "  </versions>"]
    lines += ["</license>", ""]
    return "\n".join(lines)


# -------------------------------------------------------------- additional key

def additional_key(index, number, product):
    lines = [
        "-----BEGIN TARVO ADDITIONAL KEY-----",
        f"# add-on key issued for account {index}",
        f"product='{product}'",
        f"key_number='{number}'",
        f'update_password="{blob(("at", index), 10).hex()}"',
        "keyserver_host='keys.tarvo.example:443'",
        "license_update_date=20270201",
        "lim_date=20280131",
        f"seats={5 + index % 40}",
        f"mailboxes={100 + index % 400}",
        "domains=unlimited",
        f"databases={5 + index % 20}",
        f"traffic={1048576 + index}",
        f"disk_space={10485760 + index}",
        "antivirus=true",
        "spam_filter=true",
        "backup_cloud=false",
        "dns_cluster=false",
        "edition='Add-on Pack'",
        f"owner='Example Hosting Ltd, branch {index}'",
        "country='FR'",
        "issued=20250101",
        f"serial={9000000 + index}",
        "# signature of the issuing server",
    ]
    sig = "".join(b64_lines(blob(("adsig", index), 384), width=10000))
    lines.append(f"signature='{sig}'")
    lines += ["-----END TARVO ADDITIONAL KEY-----", ""]
    return "\n".join(lines)


# ------------------------------------------------------------------ containers

def uuencode(data, name):
    def ch(v):
        return "`" if v == 0 else chr(32 + v)

    out = [f"begin 644 {name}"]
    for start in range(0, len(data), 45):
        chunk = data[start:start + 45]
        line = ch(len(chunk))
        for i in range(0, len(chunk), 3):
            a = chunk[i]
            b = chunk[i + 1] if i + 1 < len(chunk) else 0
            c = chunk[i + 2] if i + 2 < len(chunk) else 0
            line += ch(a >> 2) + ch(((a << 4) | (b >> 4)) & 63)
            line += ch(((b << 2) | (c >> 6)) & 63) + ch(c & 63)
        out.append(line)
    out += ["`", "end"]
    return "\n".join(out) + "\n"


def armoured(document, name):
    return ("Dear customer,\n\nplease find your new licence key below.\n\n"
            "-----BEGIN TARVO KEY-----\n" + uuencode(document.encode(), name) +
            "-----END TARVO KEY-----\n\nKind regards,\nthe licensing team\n")


def write(path, text, mode="w"):
    with open(path, mode) as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    outdir, count = sys.argv[1], int(sys.argv[2])
    fillers = os.path.join(outdir, "fillers")
    os.makedirs(fillers, exist_ok=True)

    manifest = []
    main_doc = property_key(0, "TRV.00000001.0001", "tarvo-win")
    write(os.path.join(outdir, "main.xml"), main_doc)
    manifest.append(("main.xml", "property", "TRV.00000001.0001", "tarvo-win"))
    write(os.path.join(outdir, "replace.xml"),
          property_key(1, "TRV.00000002.0001", "tarvo-win"))

    write(os.path.join(outdir, "armoured.key"),
          armoured(typed_key(2, "BLA.00000002", "0001", "tarvo-unix"), "key.xml"))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("key.xml", property_key(3, "TRV.00000003.0001", "tarvo-unified"))
    write(os.path.join(outdir, "zipped.zip"), buffer.getvalue(), "wb")

    for i in range(1, count):
        kind = i % 3
        if kind == 1:
            name, number, product = f"{i:04d}.xml", f"TRX.{i:08d}.0001", f"tarvo-ext-{i:04d}"
            write(os.path.join(fillers, name), property_key(i, number, product))
            manifest.append(("fillers/" + name, "property", number, product))
        elif kind == 2:
            name, number, product = f"{i:04d}.bl.xml", f"BLM.{i:08d}", "tarvo-multi"
            write(os.path.join(fillers, name), typed_key(i, number, "0001", product))
            manifest.append(("fillers/" + name, "typed", number + ".0001", product))
        else:
            name, number, product = f"{i:04d}.txt", f"ADD.{i:08d}.0001", f"tarvo-addon-{i:04d}"
            write(os.path.join(fillers, name), additional_key(i, number, product))
            manifest.append(("fillers/" + name, "additional", number, product))

    write(os.path.join(outdir, "manifest.tsv"),
          "".join("\t".join(row) + "\n" for row in manifest))


if __name__ == "__main__":
    main()
