// The I/O limit of the spectrum benchmark: every frame of a 3-D HDF5 dataset
// read, one hyperslab at a time, into one buffer, and nothing else done.
//
// usage: bench_hdf5_read FILE.h5 DATASET

#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_hdf5_read FILE.h5 DATASET\n");
        return 2;
    }
    const hid_t file = H5Fopen(argv[1], H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t dataset = file < 0 ? -1 : H5Dopen2(file, argv[2], H5P_DEFAULT);
    if (dataset < 0)
        return 1;
    const hid_t space = H5Dget_space(dataset);
    hsize_t dims[3] = {};
    if (H5Sget_simple_extent_ndims(space) != 3)
        return 1;
    H5Sget_simple_extent_dims(space, dims, nullptr);
    std::vector<std::uint16_t> frame(dims[1] * dims[2]);
    const hid_t memory = H5Screate_simple(2, dims + 1, nullptr);
    std::uint64_t touched = 0;
    for (hsize_t i = 0; i < dims[0]; ++i) {
        const hsize_t start[3] = {i, 0, 0}, count[3] = {1, dims[1], dims[2]};
        H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
        if (H5Dread(dataset, H5T_NATIVE_UINT16, memory, space, H5P_DEFAULT, frame.data()) < 0)
            return 1;
        touched += frame[i % frame.size()];
    }
    std::printf("%llu frames read (%llu)\n", (unsigned long long)dims[0],
                (unsigned long long)touched);
    H5Sclose(memory);
    H5Sclose(space);
    H5Dclose(dataset);
    H5Fclose(file);
    return 0;
}
