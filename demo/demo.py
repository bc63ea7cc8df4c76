"""A short tour of the library against the local fake gateway."""
import _kavro_oqa

print("_kavro_oqa", _kavro_oqa.version())
