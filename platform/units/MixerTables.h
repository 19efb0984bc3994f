#pragma once
// Lock-free value tables of the matrix mixer: gains and meters addressed by
// channel or element index.
//
// A table is a fixed directory of atomic pointers to chunks. Chunks are added
// (never moved, never freed before the table) by ensure(), which the unit calls
// on a non-render thread whenever its element layout changes. Reads and writes
// from any thread, the render thread included, are plain atomic operations on
// a chunk that already exists, so a value keeps its index across element-count
// and format changes and no writer can lose a value to a reallocation.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace korvo::units::detail {

// One row of `Capacity` cells of type Cell, allocated in chunks of ChunkSize.
template <class Cell, std::size_t ChunkSize, std::size_t Capacity>
class ChunkedTable {
    static_assert(Capacity % ChunkSize == 0);

public:
    static constexpr std::size_t capacity = Capacity;

    ChunkedTable() = default;
    ChunkedTable(const ChunkedTable&) = delete;
    ChunkedTable& operator=(const ChunkedTable&) = delete;
    ~ChunkedTable()
    {
        for (auto& slot : directory_)
            delete slot.load(std::memory_order_relaxed);
    }

    // Makes cells [0, count) addressable; `init` prepares each new cell. Not for
    // the render thread (allocates); callers on other threads are serialised.
    template <class Init>
    void ensure(std::size_t count, Init&& init)
    {
        count = std::min(count, Capacity);
        for (std::size_t c = 0; c * ChunkSize < count; ++c)
            ensureChunk(c, init);
    }

    // Makes the cells of chunk `c` addressable.
    template <class Init>
    void ensureChunk(std::size_t c, Init&& init)
    {
        std::lock_guard lock(mutex_);
        if (c >= directory_.size() || directory_[c].load(std::memory_order_relaxed))
            return;
        auto* chunk = new Chunk;
        for (Cell& cell : chunk->cells)
            init(cell);
        directory_[c].store(chunk, std::memory_order_release);
    }

    // The cell at `index`, or null when it was never made addressable.
    Cell* find(std::size_t index) const noexcept
    {
        if (index >= Capacity)
            return nullptr;
        Chunk* chunk = directory_[index / ChunkSize].load(std::memory_order_acquire);
        return chunk ? &chunk->cells[index % ChunkSize] : nullptr;
    }

private:
    struct Chunk {
        std::array<Cell, ChunkSize> cells;
    };
    std::array<std::atomic<Chunk*>, Capacity / ChunkSize> directory_{};
    std::mutex mutex_;
};

// A table of Float32 values with a default for cells not yet made.
template <std::size_t ChunkSize, std::size_t Capacity>
class GainRow {
public:
    explicit GainRow(float defaultValue) : default_(defaultValue) {}

    void ensure(std::size_t count)
    {
        table_.ensure(count, [this](std::atomic<float>& v) { v.store(default_, std::memory_order_relaxed); });
    }
    float get(std::size_t index) const noexcept
    {
        const std::atomic<float>* cell = table_.find(index);
        return cell ? cell->load(std::memory_order_relaxed) : default_;
    }
    bool set(std::size_t index, float value) noexcept
    {
        std::atomic<float>* cell = table_.find(index);
        if (!cell)
            return false;
        cell->store(value, std::memory_order_relaxed);
        return true;
    }

private:
    float default_;
    ChunkedTable<std::atomic<float>, ChunkSize, Capacity> table_;
};

// A rows x columns matrix of Float32 values kept in square tiles.
template <std::size_t Tile, std::size_t MaxRows, std::size_t MaxColumns>
class GainMatrix {
    static_assert(MaxRows % Tile == 0 && MaxColumns % Tile == 0);
    static constexpr std::size_t tileColumns = MaxColumns / Tile;

public:
    explicit GainMatrix(float defaultValue) : default_(defaultValue) {}

    void ensure(std::size_t rows, std::size_t columns)
    {
        rows = std::min(rows, MaxRows);
        columns = std::min(columns, MaxColumns);
        for (std::size_t r = 0; r * Tile < rows; ++r)
            for (std::size_t c = 0; c * Tile < columns; ++c)
                tiles_.ensureChunk(r * tileColumns + c, [this](std::atomic<float>& v) {
                    v.store(default_, std::memory_order_relaxed);
                });
    }
    float get(std::size_t row, std::size_t column) const noexcept
    {
        const std::atomic<float>* cell = find(row, column);
        return cell ? cell->load(std::memory_order_relaxed) : default_;
    }
    bool set(std::size_t row, std::size_t column, float value) noexcept
    {
        std::atomic<float>* cell = find(row, column);
        if (!cell)
            return false;
        cell->store(value, std::memory_order_relaxed);
        return true;
    }

    // Calls f(row, value) for rows [0, rows) of a column, one tile lookup per
    // Tile rows.
    template <class F>
    void forEachInColumn(std::size_t column, std::size_t rows, F&& f) const noexcept
    {
        if (column >= MaxColumns)
            return;
        rows = std::min(rows, MaxRows);
        for (std::size_t first = 0; first < rows; first += Tile) {
            const std::size_t tile = (first / Tile) * tileColumns + column / Tile;
            const std::atomic<float>* cells = tiles_.find(tile * Tile * Tile);
            const std::size_t end = std::min(rows, first + Tile);
            for (std::size_t r = first; r < end; ++r)
                f(r, cells ? cells[(r - first) * Tile + column % Tile].load(std::memory_order_relaxed) : default_);
        }
    }

private:
    std::atomic<float>* find(std::size_t row, std::size_t column) const noexcept
    {
        if (row >= MaxRows || column >= MaxColumns)
            return nullptr;
        const std::size_t tile = (row / Tile) * tileColumns + column / Tile;
        return tiles_.find(tile * Tile * Tile + (row % Tile) * Tile + column % Tile);
    }

    float default_;
    ChunkedTable<std::atomic<float>, Tile * Tile, (MaxRows / Tile) * (MaxColumns / Tile) * Tile * Tile> tiles_;
};

} // namespace korvo::units::detail
