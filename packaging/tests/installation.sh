# shellcheck shell=bash
# Sourced by scripts/package_test.sh and scripts/ansible_test.sh: a
# throw-away installation of corvent in a folder, made the way the panel's
# installer would (configuration store, product root, key repository with an
# empty restart/ folder), and sample keys in a few formats and containers.
#
#   make_installation DIR   sets TARVO_REGISTRY and TMPDIR for it, and
#                           installation_repository to its repository folder;
#                           the samples are in DIR/samples.

make_installation() {
    local top=$1
    local root=$top/root
    installation_repository=$root/admin/repository
    mkdir -p "$installation_repository"/{keys,backup,lock,restart} "$root/admin/logs" \
        "$top/samples" "$top/tmp"
    printf 'qv-key-repository-1.0\n' >"$installation_repository/info"
    cat >"$top/registry.reg" <<STORE
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]
"PRODUCT_ROOT_D"="$root"
"CrashDumpsEnabled"=dword:00000000
STORE
    export TARVO_REGISTRY=$top/registry.reg TMPDIR=$top/tmp
    make_samples "$top/samples"
}

property_key() { # number product
    cat <<KEY
<?xml version="1.0" encoding="UTF-8"?>
<key-document>
  <key xmlns="http://tarvo.example/xsd/product-key-1.x.xsd">
    <properties>
      <property><name>key-number</name><value>"$1"</value></property>
      <property><name>product</name><value>"$2"</value></property>
      <property><name>license_update_date</name><value>20270115</value></property>
    </properties>
  </key>
</key-document>
KEY
}

make_samples() {
    local samples=$1
    property_key TRV.00001234.0001 tarvo-win >"$samples/main.xml"
    property_key TRV.00005678.0002 tarvo-win >"$samples/renewal.xml"
    {
        printf 'Hello,\nplease find your renewed key below.\n\n'
        printf -- '-----BEGIN TARVO KEY-----\n'
        uuencode renewal.xml <"$samples/renewal.xml"
        printf -- '-----END TARVO KEY-----\n'
    } >"$samples/renewal.eml"
    rm "$samples/renewal.xml"
    cat >"$samples/antivirus.key" <<'KEY'
-----BEGIN TARVO ADDITIONAL KEY-----
product='tarvo-antivirus'
key_number='ADD00007.0003'
license_update_date=20270201
-----END TARVO ADDITIONAL KEY-----
KEY
    cat >"$samples/backup.xml" <<'KEY'
<?xml version="1.0" encoding="UTF-8"?>
<license format="brightloom-2">
  <product type="string">tarvo-backup</product>
  <key-number type="string">BKP.4321</key-number>
  <key-version type="string">0005</key-version>
  <update-date type="date">2027-03-01</update-date>
  <description>
    <keytype>Backup Manager</keytype>
  </description>
</license>
KEY
    (cd "$samples" && bsdtar -a -cf backup.zip backup.xml && rm backup.xml)
    printf '<?xml version="1.0"?>\n<key-document><key>\n' >"$samples/broken.xml"
}
