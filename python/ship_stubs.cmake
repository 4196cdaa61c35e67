# Copies the generated protocol modules into the package, each marked as
# generated for mypy.
foreach(name slu_pb2.py slu_pb2_grpc.py)
  file(READ ${FROM}/${name} text)
  file(WRITE ${TO}/${name} "# mypy: ignore-errors\n# Generated from proto/slu/v1/slu.proto by protoc: not to be edited.\n${text}")
endforeach()
