.PHONY: test deps build asan clean

test: build
	scripts/run-tests.sh default

deps:
	scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

asan: deps
	cmake --preset asan
	cmake --build --preset asan
	scripts/run-tests.sh asan

clean:
	rm -rf build build-asan
