// The owner of a set of precompiled headers compiles this file only.
