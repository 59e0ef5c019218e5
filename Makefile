.PHONY: test run deps build package package-check asan tsa fuzz clean

test: build
	scripts/run-tests.sh default

# Starts the program with its window; without a display it says so and fails.
run:
	@scripts/run-pavo.sh

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

# The Debian package of the installed program, from the default build:
# build/package/pavo_<version>_<arch>.deb.
package: build
	rm -rf build/package
	cd build && cpack -G DEB -B package

# The package checked (lintian, menu entry, AppStream) and its program run from a scratch root.
package-check: package
	scripts/check-package.sh

asan: deps
	cmake --preset asan
	cmake --build --preset asan
	scripts/run-tests.sh asan

# Build only: the code that takes locks, in the default build, where clang's lock analysis fails
# the build on a member touched without its lock (after `make build` there is nothing left to do).
tsa: deps
	cmake --preset default
	cmake --build --preset tsa

fuzz: deps
	scripts/run-fuzz.sh

clean:
	rm -rf build build-asan build-fuzz
