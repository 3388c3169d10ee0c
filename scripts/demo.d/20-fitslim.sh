# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
# fitslim: a FIT image made by dtc, its large kernel payload taken out.
echo; echo "=== fitslim ==="

head -c 100000 /dev/urandom >"$WORK/kernel.bin"
printf 'tiny device tree' >"$WORK/fdt.bin"
cat >"$WORK/image.its" <<'ITS'
/dts-v1/;
/ {
  description = "Demo FIT image";
  #address-cells = <1>;
  images {
    kernel-1 {
      description = "Linux kernel";
      data = /incbin/("kernel.bin");
      type = "kernel";
      arch = "arm";
      compression = "none";
    };
    fdt-1 {
      description = "Device tree";
      data = /incbin/("fdt.bin");
      type = "flat_dt";
    };
  };
  configurations {
    default = "conf-1";
    conf-1 { kernel = "kernel-1"; fdt = "fdt-1"; };
  };
};
ITS
dtc -q -I dts -O dtb -o "$WORK/image.itb" "$WORK/image.its"

show 0 ls -l "$WORK/image.itb"
show 255 "$BIN/fitstripper/fitslim" -d -v -p 1 "$WORK/image.itb"   # a dry run removes nothing
show 0 "$BIN/fitstripper/fitslim" -v -p 0 "$WORK/image.itb"
show 0 ls -l "$WORK/image.itb"
show 255 "$BIN/fitstripper/fitslim" -p 0 "$WORK/image.itb"         # removed already
show 0 dtc -q -I dtb -O dts "$WORK/image.itb"
show 6 "$BIN/fitstripper/fitslim" -p 0 "$WORK/kernel.bin"          # no FIT image
