"""Installs the independent LAS reader (loaders.gl, pinned by package-lock.json) into the build
tree with `npm ci`, never into the source tree. Exits 77 (skipped) when Node.js or npm is
missing or the registry cannot be reached, so that the reader tests skip and say why.

usage: npm_setup.py <source folder with package.json> <build folder>
"""
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
# npm's codes for a registry it cannot reach.
NETWORK = re.compile(r"ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|"
                     r"ERR_SOCKET_TIMEOUT|network request")


def main():
    source, build = sys.argv[1], sys.argv[2]
    stamp = os.path.join(build, "loaders_gl.installed")
    if os.path.exists(stamp):
        os.remove(stamp)
    for tool in ("node", "npm"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed; the independent LAS reader tests will skip")
            return SKIP
    for name in ("package.json", "package-lock.json"):
        shutil.copyfile(os.path.join(source, name), os.path.join(build, name))
    run = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--prefer-offline"], cwd=build,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=900)
    print(run.stdout)
    if run.returncode != 0:
        if NETWORK.search(run.stdout):
            print("SKIP: the npm registry cannot be reached; the independent LAS reader tests will skip")
            return SKIP
        print(f"npm ci failed with status {run.returncode}")
        return 1
    with open(stamp, "w") as f:
        f.write("installed by npm ci from package-lock.json\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
