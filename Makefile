.PHONY: test deps build asan fuzz clean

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

fuzz: deps
	scripts/run-fuzz.sh

clean:
	rm -rf build build-asan build-fuzz
