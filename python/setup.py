"""With libslu.so.1 inside the package, the wheel is a platform wheel,
tagged py3-none-<platform>: ctypes needs no particular Python, but the
library is built for one machine type. Without it the wheel stays pure."""
from pathlib import Path

from setuptools import Distribution, setup

options = {}
if (Path(__file__).parent / "slu" / "libslu.so.1").exists():
    from wheel.bdist_wheel import bdist_wheel

    class LibraryDistribution(Distribution):
        def has_ext_modules(self) -> bool:
            return True

    class PlatformWheel(bdist_wheel):
        def get_tag(self):  # type: ignore[no-untyped-def]
            return ("py3", "none", super().get_tag()[2])

    options = {"distclass": LibraryDistribution, "cmdclass": {"bdist_wheel": PlatformWheel}}

setup(**options)
