"""The verdict of a checker's self-test: what it found against what was planted."""


def verdict(found, expected, holds=True):
    """Prints the verdict and returns the exit status: 0 when found is expected and holds is true."""
    if found != expected or not holds:
        print("self-test failed:\n  found    " + "\n           ".join(found) +
              "\n  expected " + "\n           ".join(expected))
        return 1
    print("self-test passed")
    return 0
