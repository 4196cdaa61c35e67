"""The station protocol's generated modules (slu_pb2, slu_pb2_grpc), made
from proto/slu/v1/slu.proto when the package is built."""
